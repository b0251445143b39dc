// The screen refresh's pace against a scripted clock: a main thread that always has new texts to
// show, each picture costing what the case says, a tenth handed over at the tick and the rest
// painted after a few frame passes. The refresh timer beats every 16 ms as Qt's repeating timers
// do: a beat due while the main thread is busy comes once it is free, and the next one 16 ms on.
#include "PicturePace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int64_t Ms = 1'000'000;
constexpr int64_t Beat = PicturePace::BeatInterval;
constexpr int64_t PassesBeforeThePaint = Ms / 10;  // the paint comes after the queued passes
constexpr int64_t Minute = 60'000 * Ms;

struct Outcome {
    int64_t pictures = 0;
    int64_t screenTime = 0;  // the main thread's time in ticks and paints
    int64_t elapsed = 0;     // to the end of the last picture
    int64_t lastCost = 0;
    int64_t firstStart = -1;
    int64_t lastStart = 0;
    int64_t longestGap = 0;  // between the starts of two pictures

    double Share() const { return double(screenTime) / double(elapsed); }
    // The last picture's cost is the one the bound cannot have waited for yet.
    double MostShare() const { return 0.25 + double(lastCost) / double(elapsed); }
    double PicturesPerSecond() const { return double(pictures - 1) * 1e9 / double(lastStart - firstStart); }
};

// Picture i costs costs[i % size].
Outcome Simulate(const std::vector<int64_t>& costs, int64_t duration)
{
    PicturePace pace;
    Outcome outcome;
    int64_t now = 0;
    int64_t due = Beat;
    for (size_t i = 0; due < duration;) {
        const int64_t beat = std::max(due, now);
        due = beat == due ? due + Beat : beat + Beat;
        now = beat;
        if (!pace.TickNow())
            continue;
        const int64_t cost = costs[i++ % costs.size()];
        pace.Ticked(cost / 10, true);
        pace.Painted(cost - cost / 10);
        now += PassesBeforeThePaint + cost;
        if (outcome.firstStart < 0)
            outcome.firstStart = beat;
        else
            outcome.longestGap = std::max(outcome.longestGap, beat - outcome.lastStart);
        outcome.lastStart = beat;
        ++outcome.pictures;
        outcome.screenTime += cost;
        outcome.lastCost = cost;
        outcome.elapsed = now;
    }
    return outcome;
}

}  // namespace

// Cheap pictures come at every beat, about 60 a second, as before. A dear one makes the next
// wait four times its cost, in whole beats, and a little more when it kept beats from coming.
// Either way the screen takes at most a quarter of the main thread.
TEST(PicturePace, ScreenTakesAtMostAQuarterWhateverAPictureCosts)
{
    const int64_t costs[] = {Ms / 5, 2 * Ms, 4 * Ms, 5 * Ms, 8 * Ms, 40 * Ms, 250 * Ms, 900 * Ms};
    for (int64_t cost : costs) {
        SCOPED_TRACE(cost);
        const Outcome outcome = Simulate({cost}, 10 * Minute);
        EXPECT_LE(outcome.Share(), outcome.MostShare());
        const int64_t beats = std::max<int64_t>(1, (4 * cost + Beat - 1) / Beat);
        const double interval = 1e9 / outcome.PicturesPerSecond();
        EXPECT_GE(interval, double(beats * Beat) * 0.999);
        EXPECT_LE(interval, double(beats * Beat + cost + Beat));
    }
}

// A picture after a long wait has much to show and costs more; the next one waits the longer.
TEST(PicturePace, ChangingCostsStayWithinTheBound)
{
    const std::vector<int64_t> costs = {1 * Ms, 30 * Ms, 5 * Ms, 120 * Ms, Ms / 2, 60 * Ms, 300 * Ms, 2 * Ms};
    const Outcome outcome = Simulate(costs, Minute);
    EXPECT_LE(outcome.Share(), outcome.MostShare());
    EXPECT_GE(outcome.longestGap, 4 * 300 * Ms);  // the dearest picture's wait
    EXPECT_LE(outcome.longestGap, 4 * 300 * Ms + 300 * Ms + Beat);
}

TEST(PicturePace, WithNothingNewEveryBeatTicks)
{
    PicturePace pace;
    for (int beat = 0; beat < 5; ++beat) {
        EXPECT_TRUE(pace.TickNow());
        pace.Ticked(Ms / 100, false);
    }
}

// The readout repaints at once, inside a frame pass, and an uncovered window repaints: neither
// is the refresh's picture, and neither delays the next tick.
TEST(PicturePace, PaintsThatAreNotATicksPictureDoNotCount)
{
    PicturePace pace;
    ASSERT_TRUE(pace.TickNow());
    pace.Ticked(Ms, true);
    pace.Painted(7 * Ms);  // 32 ms: two beats
    pace.Painted(100 * Ms);
    EXPECT_FALSE(pace.TickNow());
    EXPECT_TRUE(pace.TickNow());

    pace.Ticked(Ms, false);
    pace.Painted(100 * Ms);
    EXPECT_TRUE(pace.TickNow());
}

// A hidden window paints nothing: the ticks go on, paced by what the ticks alone cost, so that
// the latest texts are handed over once it shows again.
TEST(PicturePace, APictureNeverPaintedDoesNotStopTheTicks)
{
    PicturePace pace;
    ASSERT_TRUE(pace.TickNow());
    pace.Ticked(10 * Ms, true);  // 40 ms: three beats
    EXPECT_FALSE(pace.TickNow());
    EXPECT_FALSE(pace.TickNow());
    EXPECT_TRUE(pace.TickNow());
    pace.Ticked(Ms, true);
    EXPECT_TRUE(pace.TickNow());
}
