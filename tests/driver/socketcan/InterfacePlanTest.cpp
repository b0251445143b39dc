#include "InterfacePlan.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr can_bittiming_const Sja1000 = {"sja1000", 1, 16, 1, 8, 4, 1, 64, 1};

InterfaceFacts Controller(bool up, std::optional<can_bittiming> timing)
{
    InterfaceFacts facts;
    facts.index = 3;
    facts.isCan = true;
    facts.up = up;
    facts.takesBitTiming = true;
    facts.bitTiming = timing;
    facts.clockHz = 8'000'000;
    facts.limits = Sja1000;
    facts.state = up ? CAN_STATE_ERROR_ACTIVE : CAN_STATE_STOPPED;
    return facts;
}

InterfaceFacts VirtualCan(bool up)
{
    InterfaceFacts facts;
    facts.isCan = true;
    facts.up = up;
    return facts;
}

can_bittiming Running(uint32_t bitRate, uint32_t samplePoint)
{
    can_bittiming timing{};
    timing.bitrate = bitRate;
    timing.sample_point = samplePoint;
    return timing;
}

struct PlanCase {
    const char* name;
    InterfaceFacts facts;
    InterfaceStep step;
};

TEST(InterfacePlan, WhatInitDoesWithTheInterface)
{
    const PlanCase cases[] = {
        {"a controller just plugged in", Controller(false, std::nullopt), InterfaceStep::Configure},
        {"a controller down at the bit rate", Controller(false, Running(250'000, 875)), InterfaceStep::Configure},
        {"up at the bit rate", Controller(true, Running(250'000, 875)), InterfaceStep::UseAsIs},
        {"up at 125 kbit/s", Controller(true, Running(125'000, 875)), InterfaceStep::Reconfigure},
        {"up at the bit rate, sampling at 75 %", Controller(true, Running(250'000, 750)), InterfaceStep::Reconfigure},
        {"vcan up", VirtualCan(true), InterfaceStep::UseAsIs},
        {"vcan down", VirtualCan(false), InterfaceStep::BringUp},
    };
    for (const PlanCase& c : cases)
        EXPECT_EQ(PlanFor(c.facts, 0x011C).step, c.step) << c.name;

    const InterfacePlan configure = PlanFor(Controller(false, std::nullopt), 0x011C);
    EXPECT_EQ(configure.timing.tq, 250u) << "the registers' own timing on an 8 MHz clock";
    EXPECT_EQ(configure.timing.phase_seg2, 2u);
}

struct FailureCase {
    InterfaceFacts facts;
    uint16_t bitTiming;
    int error;
    const char* text;
};

TEST(InterfacePlan, OneLineSaysWhatIsWrongAndHowRootMendsIt)
{
    const FailureCase cases[] = {
        {Controller(false, std::nullopt), 0x011C, EPERM,
         "can0 is down, and this process may not give it its bit rate and bring it up (it needs "
         "CAP_NET_ADMIN); as root: ip link set can0 up type can bitrate 250000"},
        {Controller(true, Running(125'000, 875)), 0x011C, EPERM,
         "can0 runs at 125000 bit/s, sample point 87.5 %, not at 250000 bit/s, sample point 87.5 %, and this "
         "process may not change its bit rate (it needs CAP_NET_ADMIN); as root: ip link set can0 down && "
         "ip link set can0 up type can bitrate 250000"},
        {VirtualCan(false), 0x011C, EPERM,
         "can0 is down, and this process may not bring it up (it needs CAP_NET_ADMIN); as root: ip link set "
         "can0 up"},
        // 400 kbit/s sampled at 60 %, far from the 87.5 % Linux would choose.
        {Controller(false, std::nullopt), 0x0134, EPERM,
         "can0 is down, and this process may not give it its bit rate and bring it up (it needs "
         "CAP_NET_ADMIN); as root: ip link set can0 up type can bitrate 400000 sample-point 0.600"},
        {Controller(false, std::nullopt), 0x011C, EDOM,
         "can0 is down, and can0 did not take 250000 bit/s, sample point 87.5 %: Numerical argument out of "
         "domain"},
        {VirtualCan(false), 0x011C, ENOBUFS, "can0 is down, and bringing it up failed: No buffer space available"},
    };
    for (const FailureCase& c : cases) {
        const InterfacePlan plan = PlanFor(c.facts, c.bitTiming);
        EXPECT_EQ(PlanFailureText("can0", c.facts, c.bitTiming, plan, c.error), c.text);
    }
}

}  // namespace
