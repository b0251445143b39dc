// When the window's screen refresh ticks next. A tick hands the texts that changed to the
// controls, and the window's next picture paints them; the pace takes both as the picture's
// cost. Pictures come at most about 60 times a second, as screens show no more; one that
// costs much makes the next wait four times its cost, so that on a slow computer the screen
// takes at most a quarter of the main thread and the frame passes keep the rest. Times are
// nanoseconds: the ticks' on a monotonic clock, the costs in the main thread's own CPU time.
#pragma once

#include <cstdint>

class PicturePace {
public:
    static constexpr int64_t ShortestInterval = 16'000'000;
    static constexpr int64_t IntervalPerCost = 4;  // a picture's cost takes a quarter of its interval

    // The tick that came at `when` and cost `cost` handed changed texts over, or found none.
    void Ticked(int64_t when, int64_t cost, bool changed);
    // The window painted, which cost `cost`; true when that was the picture of a tick's texts,
    // which alone counts: the readout's repaint at once belongs to the frame pass.
    bool Painted(int64_t cost);
    int64_t NextTick() const { return nextTick_; }

private:
    void Schedule();

    bool picturePending_ = false;
    int64_t pictureStart_ = 0;
    int64_t pictureCost_ = 0;
    int64_t nextTick_ = 0;
};
