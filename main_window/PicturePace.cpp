#include "PicturePace.h"

#include <algorithm>

bool PicturePace::TickNow()
{
    if (++beatsSinceTick_ < beatsBetweenTicks_)
        return false;
    beatsSinceTick_ = 0;
    return true;
}

void PicturePace::Ticked(int64_t cost, bool changed)
{
    pictureCost_ = changed ? cost : 0;
    // Shown or not (a hidden window paints nothing), the next tick comes.
    picturePending_ = changed;
    Schedule();
}

void PicturePace::Painted(int64_t cost)
{
    if (!picturePending_)
        return;
    picturePending_ = false;
    pictureCost_ += cost;
    Schedule();
}

// Counted in beats, the bound does not depend on when exactly the timer fires.
void PicturePace::Schedule()
{
    const int64_t interval = pictureCost_ * IntervalPerCost;
    beatsBetweenTicks_ = std::max<int64_t>(1, (interval + BeatInterval - 1) / BeatInterval);
}
