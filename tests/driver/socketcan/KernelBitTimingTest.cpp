#include "KernelBitTiming.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The SJA1000's limits, as its Linux driver gives them.
constexpr can_bittiming_const Sja1000 = {"sja1000", 1, 16, 1, 8, 4, 1, 64, 1};

can_bittiming_const With(can_bittiming_const limits, uint32_t can_bittiming_const::*field, uint32_t value)
{
    limits.*field = value;
    return limits;
}

struct KernelCase {
    const char* name;
    uint16_t bitTiming;
    uint32_t clockHz;
    std::optional<can_bittiming_const> limits;
    can_bittiming expected;  // bitrate, sample_point, tq, prop_seg, phase_seg1, phase_seg2, sjw
};

can_bittiming Exact(uint32_t tq, uint32_t prop, uint32_t phase1, uint32_t phase2, uint32_t sjw)
{
    return {0, 0, tq, prop, phase1, phase2, sjw, 0};
}

can_bittiming RateAndSamplePoint(uint32_t bitRate, uint32_t samplePoint)
{
    return {bitRate, samplePoint, 0, 0, 0, 0, 0, 0};
}

TEST(KernelBitTiming, RegistersExactlyWhereTheClockAllowsOtherwiseTheirRateAndSamplePoint)
{
    const KernelCase cases[] = {
        {"the program's own on an 8 MHz SJA1000", 0x011C, 8'000'000, Sja1000, Exact(250, 6, 7, 2, 1)},
        {"16 MHz clock, prescaler 4", 0x011C, 16'000'000, Sja1000, Exact(250, 6, 7, 2, 1)},
        {"24 MHz clock, prescaler 6", 0x011C, 24'000'000, Sja1000, Exact(250, 6, 7, 2, 1)},
        {"125 kbit/s", 0x031C, 8'000'000, Sja1000, Exact(500, 6, 7, 2, 1)},
        {"100 kbit/s, jump width 2", 0x432F, 8'000'000, Sja1000, Exact(500, 8, 8, 3, 2)},
        {"a clock that gives no 250 ns quantum", 0x011C, 12'500'000, Sja1000, RateAndSamplePoint(250'000, 875)},
        {"a prescaler beyond the controller's", 0x011C, 80'000'000,
         With(Sja1000, &can_bittiming_const::brp_max, 16), RateAndSamplePoint(250'000, 875)},
        {"a prescaler off the controller's steps", 0x011C, 40'000'000,
         With(Sja1000, &can_bittiming_const::brp_inc, 4), RateAndSamplePoint(250'000, 875)},
        {"TSEG1 beyond the controller's", 0x011C, 8'000'000,
         With(Sja1000, &can_bittiming_const::tseg1_max, 12), RateAndSamplePoint(250'000, 875)},
        {"TSEG2 below the controller's", 0x011C, 8'000'000,
         With(Sja1000, &can_bittiming_const::tseg2_min, 3), RateAndSamplePoint(250'000, 875)},
        {"a jump width beyond the controller's", 0x432F, 8'000'000,
         With(Sja1000, &can_bittiming_const::sjw_max, 1), RateAndSamplePoint(100'000, 850)},
        {"a controller of unknown limits", 0x011C, 8'000'000, std::nullopt, RateAndSamplePoint(250'000, 875)},
        {"a controller of unknown clock", 0x011C, 0, Sja1000, RateAndSamplePoint(250'000, 875)},
    };
    for (const KernelCase& c : cases) {
        const can_bittiming timing =
            KernelBitTimingFor(c.bitTiming, c.clockHz, c.limits ? &*c.limits : nullptr);
        EXPECT_EQ(timing.bitrate, c.expected.bitrate) << c.name;
        EXPECT_EQ(timing.sample_point, c.expected.sample_point) << c.name;
        EXPECT_EQ(timing.tq, c.expected.tq) << c.name;
        EXPECT_EQ(timing.prop_seg, c.expected.prop_seg) << c.name;
        EXPECT_EQ(timing.phase_seg1, c.expected.phase_seg1) << c.name;
        EXPECT_EQ(timing.phase_seg2, c.expected.phase_seg2) << c.name;
        EXPECT_EQ(timing.sjw, c.expected.sjw) << c.name;
        EXPECT_EQ(timing.brp, 0u) << c.name << ": the kernel finds the prescaler";
    }
}

struct RunningCase {
    uint32_t bitRate;
    uint32_t samplePoint;
    bool sameBus;
};

TEST(KernelBitTiming, AControllerIsOnTheRegistersBusAtTheirRateAndWithinAQuantumOfTheirSamplePoint)
{
    const RunningCase cases[] = {
        {250'000, 875, true},   // what `ip ... bitrate 250000` gives
        {250'000, 900, true},   // a controller whose quanta fall elsewhere
        {250'000, 850, true},
        {250'000, 812, false},  // one quantum of the registers' 16 earlier, as Linux rounds it
        {250'000, 750, false},
        {125'000, 875, false},
        {249'999, 875, false},
        {0, 0, false},          // a controller that was never given a timing
    };
    for (const RunningCase& c : cases) {
        can_bittiming current{};
        current.bitrate = c.bitRate;
        current.sample_point = c.samplePoint;
        EXPECT_EQ(RunsAtBitTiming(current, 0x011C), c.sameBus) << c.bitRate << " " << c.samplePoint;
    }
}

}  // namespace
