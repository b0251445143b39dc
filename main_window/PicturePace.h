// When the window's screen refresh ticks. The refresh beats about 60 times a second, as screens
// show no more; a tick hands the texts that changed to the controls, and the window's next
// picture paints them. The pace takes both as the picture's cost, in the main thread's own CPU
// time (nanoseconds), and lets no tick come before four times that cost has passed in beats, so
// that on a slow computer the screen takes at most a quarter of the main thread and the frame
// passes keep the rest.
#pragma once

#include <cstdint>

class PicturePace {
public:
    static constexpr int64_t BeatInterval = 16'000'000;
    static constexpr int64_t IntervalPerCost = 4;  // a picture's cost takes a quarter of its interval

    // At every beat: whether the refresh ticks at this one.
    bool TickNow();
    // The tick cost `cost` and handed changed texts over, or found none.
    void Ticked(int64_t cost, bool changed);
    // The window painted, which cost `cost`. Only the picture of a tick's texts counts: the
    // readout's repaint at once belongs to the frame pass.
    void Painted(int64_t cost);

private:
    void Schedule();

    bool picturePending_ = false;
    int64_t pictureCost_ = 0;
    int64_t beatsSinceTick_ = 0;
    int64_t beatsBetweenTicks_ = 1;
};
