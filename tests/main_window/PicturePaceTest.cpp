// The screen refresh's pace against a scripted clock: a main thread that always has new texts to
// show, each picture costing what the case says, a tenth handed over at the tick and the rest
// painted after a few frame passes.
#include "PicturePace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int64_t Ms = 1'000'000;
constexpr int64_t PassesBeforeThePaint = Ms / 10;  // the paint comes after the queued passes

struct Outcome {
    int64_t pictures = 0;
    int64_t screenTime = 0;  // the main thread's time in ticks and paints
    int64_t elapsed = 0;     // to the end of the last picture
    int64_t lastCost = 0;
    int64_t lastStart = 0;
    int64_t longestGap = 0;  // between the starts of two pictures

    double Share() const { return double(screenTime) / double(elapsed); }
    // The last picture's cost is the one the bound cannot have waited for yet.
    double MostShare() const { return 0.25 + double(lastCost) / double(elapsed); }
    double PicturesPerSecond() const { return double(pictures - 1) * 1e9 / double(lastStart); }
};

// Each picture costs costs[i % size]: a tenth of it at the tick, the rest in the paint.
Outcome Simulate(const std::vector<int64_t>& costs, int64_t duration)
{
    PicturePace pace;
    Outcome outcome;
    int64_t now = 0;
    for (size_t i = 0; std::max(now, pace.NextTick()) < duration; ++i) {
        now = std::max(now, pace.NextTick());  // passes fill the time until the tick is due
        const int64_t cost = costs[i % costs.size()];
        const int64_t tickStart = now;
        now += cost / 10;
        pace.Ticked(tickStart, cost / 10, true);
        now += PassesBeforeThePaint + cost - cost / 10;
        EXPECT_TRUE(pace.Painted(cost - cost / 10));
        if (outcome.pictures > 0)
            outcome.longestGap = std::max(outcome.longestGap, tickStart - outcome.lastStart);
        outcome.lastStart = tickStart;
        ++outcome.pictures;
        outcome.screenTime += cost;
        outcome.lastCost = cost;
    }
    outcome.elapsed = now;
    return outcome;
}

constexpr int64_t Minute = 60'000 * Ms;

}  // namespace

// Cheap pictures come about 60 times a second, as before; dear ones four times their cost
// apart. Either way the screen never takes more than a quarter of the main thread.
TEST(PicturePace, ScreenTakesAtMostAQuarterWhateverAPictureCosts)
{
    struct Case {
        int64_t cost;
        double picturesPerSecond;
    };
    const Case cases[] = {
        {Ms / 5, 62.5},   // this machine's grid
        {2 * Ms, 62.5},   //
        {4 * Ms, 62.5},   // the bound meets the shortest interval
        {8 * Ms, 31.25},  // a slow computer's
        {40 * Ms, 6.25},  //
        {250 * Ms, 1},    // one picture a second
        {900 * Ms, 1.0 / 3.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cost);
        const Outcome outcome = Simulate({c.cost}, Minute);
        EXPECT_LE(outcome.Share(), outcome.MostShare());
        EXPECT_NEAR(outcome.PicturesPerSecond(), c.picturesPerSecond, c.picturesPerSecond * 0.02);
    }
}

// A picture after a long wait has much to show and costs more; the next one waits the longer.
TEST(PicturePace, ChangingCostsStayWithinTheBound)
{
    const std::vector<int64_t> costs = {1 * Ms, 30 * Ms, 5 * Ms, 120 * Ms, Ms / 2, 60 * Ms, 300 * Ms, 2 * Ms};
    const Outcome outcome = Simulate(costs, Minute);
    EXPECT_LE(outcome.Share(), outcome.MostShare());
    EXPECT_EQ(outcome.longestGap, 4 * 300 * Ms);  // the dearest picture's wait, no more
}

TEST(PicturePace, WithNothingNewTheTickComesAtTheShortestInterval)
{
    PicturePace pace;
    pace.Ticked(100 * Ms, Ms / 100, false);
    EXPECT_EQ(pace.NextTick(), 116 * Ms);
}

// The readout repaints at once, inside a frame pass, and an uncovered window repaints: neither
// is the refresh's picture, and neither delays the next tick.
TEST(PicturePace, PaintsThatAreNotATicksPictureDoNotCount)
{
    PicturePace pace;
    pace.Ticked(0, Ms, true);
    EXPECT_TRUE(pace.Painted(8 * Ms));
    EXPECT_EQ(pace.NextTick(), 36 * Ms);
    EXPECT_FALSE(pace.Painted(48 * Ms));
    EXPECT_EQ(pace.NextTick(), 36 * Ms);

    pace.Ticked(36 * Ms, Ms, false);
    EXPECT_FALSE(pace.Painted(50 * Ms));
    EXPECT_EQ(pace.NextTick(), 52 * Ms);
}

// A hidden window paints nothing: the ticks go on, paced by what the ticks alone cost, so that
// the latest texts are handed over once it shows again.
TEST(PicturePace, APictureNeverPaintedDoesNotStopTheTicks)
{
    PicturePace pace;
    pace.Ticked(0, 10 * Ms, true);
    EXPECT_EQ(pace.NextTick(), 40 * Ms);
    pace.Ticked(40 * Ms, Ms, true);
    EXPECT_EQ(pace.NextTick(), 56 * Ms);
}
