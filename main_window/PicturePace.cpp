#include "PicturePace.h"

#include <algorithm>

void PicturePace::Ticked(int64_t when, int64_t cost, bool changed)
{
    pictureStart_ = when;
    pictureCost_ = changed ? cost : 0;
    // Shown or not (a hidden window paints nothing), the next tick comes.
    picturePending_ = changed;
    Schedule();
}

bool PicturePace::Painted(int64_t cost)
{
    if (!picturePending_)
        return false;
    picturePending_ = false;
    pictureCost_ += cost;
    Schedule();
    return true;
}

void PicturePace::Schedule()
{
    nextTick_ = pictureStart_ + std::max(ShortestInterval, pictureCost_ * IntervalPerCost);
}
