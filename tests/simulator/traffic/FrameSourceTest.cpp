#include "FrameSource.h"

#include "AutopilotBoat.h"
#include "LogText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>

namespace {

constexpr int64_t Ms = 1'000'000;  // in nanoseconds

struct Due {
    int64_t at;
    uint32_t id;
    bool operator==(const Due&) const = default;
};

std::vector<Due> Take(FrameSource& source, size_t most)
{
    std::vector<Due> taken;
    while (taken.size() < most) {
        const std::optional<int64_t> at = source.NextDue();
        if (!at)
            break;
        taken.push_back({*at, source.TakeNext().Id});
    }
    return taken;
}

std::unique_ptr<LogReplay> Replay(std::string_view log, double speed, bool loop)
{
    static std::ostringstream errors;
    return std::make_unique<LogReplay>(ReaderOf(log, false, errors), speed, loop);
}

TEST(LogReplayTimes, TimedLinesKeepTheirGapsUntimedLinesTenMilliseconds)
{
    const struct {
        const char* what;
        const char* log;
        std::vector<Due> due;
    } cases[] = {
        {"timed", "(5.0) can0 001#\n(5.00025) can0 002#\n(6.0) can0 003#\n", {{0, 1}, {250'000, 2}, {1000 * Ms, 3}}},
        {"untimed", "can0 001#\ncan0 002#\ncan0 003#\n", {{0, 1}, {10 * Ms, 2}, {20 * Ms, 3}}},
        {"time running backwards", "(2.0) can0 001#\n(1.0) can0 002#\n(1.5) can0 003#\n", {{0, 1}, {0, 2}, {500 * Ms, 3}}},
        {"mixed", "(1.0) can0 001#\ncan0 002#\n(9.0) can0 003#\n(9.1) can0 004#\n",
         {{0, 1}, {10 * Ms, 2}, {20 * Ms, 3}, {120 * Ms, 4}}},
        {"one line", "(0.000007) can0 001#\n", {{0, 1}}},
        {"a jump refused, the next line measured from it",
         "(0.0) can0 001#\n(9300000000.0) can0 002#\n(9300000000.5) can0 003#\n", {{0, 1}, {500 * Ms, 3}}},
        {"a time of day crossing midnight",
         "23:59:59.990 R 00000001 00\r\n00:00:00.005 R 00000002 00\r\n00:00:00.003 R 00000003 00\r\n",
         {{0, 1}, {15 * Ms, 2}, {15 * Ms, 3}}},
        {"seconds since 1970 do not wrap", "(86399.99) can0 001#\n(0.005) can0 002#\n", {{0, 1}, {0, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Take(*Replay(c.log, 1.0, false), 10), c.due) << c.what;
}

TEST(LogReplayTimes, SpeedDividesTheTimesAndLoopStartsAgainAfterTheUntimedGap)
{
    const char log[] = "(0.0) can0 001#\n(0.1) can0 002#\n(0.3) can0 003#\n";
    EXPECT_EQ(Take(*Replay(log, 2.0, false), 10), (std::vector<Due>{{0, 1}, {50 * Ms, 2}, {150 * Ms, 3}}));
    EXPECT_EQ(Take(*Replay(log, 1.0, true), 7), (std::vector<Due>{{0, 1}, {100 * Ms, 2}, {300 * Ms, 3}, {310 * Ms, 1},
                                                                  {410 * Ms, 2}, {610 * Ms, 3}, {620 * Ms, 1}}));
}

// The longest gap a log may hold, at the slowest speed, again and again: the times still
// grow, and stop at the largest one rather than wrap round.
TEST(LogReplayTimes, TheLongestGapsAtTheSlowestSpeedNeverWrapRound)
{
    const std::unique_ptr<LogReplay> replay = Replay("(0.0) can0 001#\n(86400.0) can0 002#\n", 0.001, true);
    int64_t last = 0;
    for (int n = 0; n < 10000; ++n) {
        const std::optional<int64_t> due = replay->NextDue();
        ASSERT_TRUE(due.has_value());
        ASSERT_GE(*due, last) << "frame " << n;
        last = *due;
        replay->TakeNext();
    }
    EXPECT_EQ(last, INT64_MAX);
}

TEST(LogReplayTimes, AStrictReadingCutShortEndsWithItsCode)
{
    std::ostringstream errors;
    LogReplay replay(ReaderOf("(1.0) can0 001#\n(1.0) can0 1#\n", true, errors), 1.0, true);
    EXPECT_EQ(Take(replay, 10), (std::vector<Due>{{0, 1}}));
    EXPECT_EQ(replay.EndCode(), ExitBadLog);
}

TEST(TimerWaits, WholeMillisecondsRoundedUpAndNoneLongerThanTheLongestWait)
{
    const struct {
        int64_t waitNs;
        int ms;
    } cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {Ms, 1}, {Ms + 1, 2}, {LongestWaitMs * Ms, int(LongestWaitMs)},
        {int64_t(1) << 31 << 20, int(LongestWaitMs)}, {INT64_MAX, int(LongestWaitMs)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimerWaitMs(c.waitNs), c.ms) << c.waitNs;
}

TEST(FloodTimes, FramesAreDueAtExactMultiplesOfThePeriodWithoutDrift)
{
    Flood flood(3731, 5, 8, 37310);
    int64_t n = 0;
    int64_t lastDue = -1;
    while (const std::optional<int64_t> due = flood.NextDue()) {
        ASSERT_EQ(*due, std::llround(n * 1e9 / 3731)) << "frame " << n;
        ASSERT_GE(*due, lastDue);
        lastDue = *due;
        const CanMsg message = flood.TakeNext();
        ASSERT_EQ(message.Id, Flood::FirstId + n % 5);
        ASSERT_EQ(message.MsgType, MsgTypeExtended);
        ASSERT_EQ(message.Len, 8);
        int64_t carried = 0;
        for (int i = 7; i >= 0; --i)
            carried = carried << 8 | message.Data[i];
        ASSERT_EQ(carried, n);
        ++n;
    }
    EXPECT_EQ(n, 37310);
    EXPECT_EQ(lastDue, std::llround(37309 * 1e9 / 3731));
}

TEST(FloodTimes, ShortFramesCarryTheLowBytesOfTheirNumber)
{
    Flood zero(100, 1, 0, std::nullopt);
    Flood two(100, 1, 2, std::nullopt);
    for (int n = 0; n < 300; ++n) {
        ASSERT_EQ(zero.TakeNext().Len, 0);
        const CanMsg message = two.TakeNext();
        ASSERT_EQ(message.Len, 2);
        ASSERT_EQ(message.Data[0] | message.Data[1] << 8, n);
    }
    EXPECT_TRUE(zero.NextDue().has_value()) << "a flood without a count does not end";
}

TEST(BoatTrafficTimes, FramesLeaveOnTheirTicksInOrder)
{
    BoatTraffic traffic;
    std::vector<CanMsg> expected;
    for (int64_t tick = 0; tick < 1000; ++tick) {
        expected.clear();
        AutopilotBoat::AppendFrames(tick, expected);
        for (const CanMsg& message : expected) {
            ASSERT_EQ(traffic.NextDue(), tick * AutopilotBoat::TickMicros * 1000);
            ASSERT_EQ(traffic.TakeNext().Id, message.Id);
        }
    }
}

}  // namespace
