/*
 * Tests when the frame sources make their frames due, in nanoseconds from the start, and which
 * frames they give. LogReplay, Flood and BoatTraffic are each driven through NextDue and TakeNext.
 * Small builders make log entries, and Take drains a source into (due, id) pairs for comparison.
 */
#include "FrameSource.h"

#include "AutopilotBoat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int64_t Ms = 1'000'000;  // in nanoseconds

// An extended frame with a timestamp; its other message fields stay zero.
LogEntry Timed(int64_t micros, uint32_t id)
{
    LogEntry entry;
    entry.timed = true;
    entry.micros = micros;
    entry.message.Id = id;
    entry.message.MsgType = MsgTypeExtended;
    return entry;
}

LogEntry TimeOfDay(int64_t micros, uint32_t id)
{
    LogEntry entry = Timed(micros, id);
    entry.timeOfDay = true;
    return entry;
}

LogEntry Untimed(uint32_t id)
{
    LogEntry entry = Timed(0, id);
    entry.timed = false;
    return entry;
}

// One frame as seen by the test; the defaulted == lets whole vectors of them be compared.
struct Due {
    int64_t at;
    uint32_t id;
    bool operator==(const Due&) const = default;
};

// The cap `most` stops looping or endless sources; an empty NextDue ends the taking earlier.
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

// Worked offsets: 5,000,250 − 5,000,000 µs is 250,000 ns. Time running backwards clamps the gap to
// 0. A gap next to an untimed line is 10 ms. Across midnight, 5,000 − 86,399,990,000 is below
// minus half a day, so a day is added, giving 15 ms. Plain timestamps are never wrapped.
TEST(LogReplayTimes, TimedLinesKeepTheirGapsUntimedLinesTenMilliseconds)
{
    const struct {
        const char* what;
        std::vector<LogEntry> entries;
        std::vector<int64_t> offsets;
    } cases[] = {
        {"timed", {Timed(5'000'000, 1), Timed(5'000'250, 2), Timed(6'000'000, 3)}, {0, 250'000, 1000 * Ms}},
        {"untimed", {Untimed(1), Untimed(2), Untimed(3)}, {0, 10 * Ms, 20 * Ms}},
        {"time running backwards", {Timed(2'000'000, 1), Timed(1'000'000, 2), Timed(1'500'000, 3)}, {0, 0, 500 * Ms}},
        {"mixed", {Timed(1'000'000, 1), Untimed(2), Timed(9'000'000, 3), Timed(9'100'000, 4)},
         {0, 10 * Ms, 20 * Ms, 120 * Ms}},
        {"one line", {Timed(7, 1)}, {0}},
        {"a time of day crossing midnight",
         {TimeOfDay(86'399'990'000, 1), TimeOfDay(5'000, 2), TimeOfDay(3'000, 3)}, {0, 15 * Ms, 15 * Ms}},
        {"seconds since 1970 do not wrap", {Timed(86'399'990'000, 1), Timed(5'000, 2)}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogReplay::Offsets(c.entries), c.offsets) << c.what;
}

// Speed 2 halves 100 and 300 ms to 50 and 150. When looping, each pass lasts 300 + 10 = 310 ms, so
// the second pass starts at 310 and the third at 620.
TEST(LogReplayTimes, SpeedDividesTheTimesAndLoopStartsAgainAfterTheUntimedGap)
{
    const std::vector<LogEntry> log = {Timed(0, 1), Timed(100'000, 2), Timed(300'000, 3)};

    LogReplay once(log, 2.0, false);
    EXPECT_EQ(Take(once, 10), (std::vector<Due>{{0, 1}, {50 * Ms, 2}, {150 * Ms, 3}}));

    LogReplay looped(log, 1.0, true);
    EXPECT_EQ(Take(looped, 7), (std::vector<Due>{{0, 1}, {100 * Ms, 2}, {300 * Ms, 3}, {310 * Ms, 1}, {410 * Ms, 2},
                                                  {610 * Ms, 3}, {620 * Ms, 1}}));
}

// 3731 frames a second over 5 ids for 10 s. Frame n must be due at round(n·1e9/3731), computed
// from n itself, so rounding never adds up. Its eight data bytes hold n, least significant byte
// first.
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
    // Exactly `count` frames are given, and then NextDue reports nothing.
    EXPECT_EQ(n, 37310);
    EXPECT_EQ(lastDue, std::llround(37309 * 1e9 / 3731));
}

TEST(FloodTimes, ShortFramesCarryTheLowBytesOfTheirNumber)
{
    Flood zero(100, 1, 0, std::nullopt);
    Flood two(100, 1, 2, std::nullopt);
    // Going past 255 exercises the second data byte of the two-byte frames.
    for (int n = 0; n < 300; ++n) {
        ASSERT_EQ(zero.TakeNext().Len, 0);
        const CanMsg message = two.TakeNext();
        ASSERT_EQ(message.Len, 2);
        ASSERT_EQ(message.Data[0] | message.Data[1] << 8, n);
    }
    EXPECT_TRUE(zero.NextDue().has_value()) << "a flood without a count does not end";
}

// Each frame must match AutopilotBoat's own list for its tick, in order, and be due at
// tick·TickMicros·1000 ns.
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
