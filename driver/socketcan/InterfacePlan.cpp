#include "InterfacePlan.h"

#include "BitTiming.h"
#include "KernelBitTiming.h"

#include <cerrno>
#include <cstring>

namespace {

// The sample point that Linux gives a bit rate when told none (CiA's recommendation).
uint32_t DefaultSamplePoint(uint32_t bitRate)
{
    return bitRate > 800'000 ? 750 : bitRate > 500'000 ? 800 : 875;
}

// "250000 bit/s, sample point 87.5 %"
std::string Timing(uint32_t bitRate, uint32_t samplePoint)
{
    return std::to_string(bitRate) + " bit/s, sample point " + std::to_string(samplePoint / 10) +
           "." + std::to_string(samplePoint % 10) + " %";
}

std::string MendingCommand(const std::string& interface, uint16_t bitTiming, InterfaceStep step)
{
    const std::string up = "ip link set " + interface + " up";
    if (step == InterfaceStep::BringUp)
        return up;
    const uint32_t bitRate = BitRateFromBitTiming(bitTiming);
    std::string command = up + " type can bitrate " + std::to_string(bitRate);
    can_bittiming kernelDefault{};
    kernelDefault.bitrate = bitRate;
    kernelDefault.sample_point = DefaultSamplePoint(bitRate);
    if (!RunsAtBitTiming(kernelDefault, bitTiming)) {
        const uint32_t samplePoint = SamplePointFromBitTiming(bitTiming);
        command += " sample-point 0." + std::to_string(samplePoint);
    }
    // A controller takes a bit timing only while it is down.
    return step == InterfaceStep::Reconfigure ? "ip link set " + interface + " down && " + command
                                              : command;
}

std::string WhatIsWrong(const std::string& interface, const InterfaceFacts& facts,
                        uint16_t bitTiming, InterfaceStep step)
{
    if (step != InterfaceStep::Reconfigure)
        return interface + " is down";
    const std::string wanted =
        Timing(BitRateFromBitTiming(bitTiming), SamplePointFromBitTiming(bitTiming));
    if (!facts.bitTiming)
        return interface + " is up without a bit rate, not at " + wanted;
    return interface + " runs at " + Timing(facts.bitTiming->bitrate, facts.bitTiming->sample_point) +
           ", not at " + wanted;
}

std::string WhatItTakes(InterfaceStep step)
{
    switch (step) {
    case InterfaceStep::BringUp:
        return "bring it up";
    case InterfaceStep::Configure:
        return "give it its bit rate and bring it up";
    default:
        return "change its bit rate";
    }
}

}  // namespace

InterfacePlan PlanFor(const InterfaceFacts& facts, uint16_t bitTiming)
{
    if (!facts.takesBitTiming)
        return {facts.up ? InterfaceStep::UseAsIs : InterfaceStep::BringUp, {}};
    const can_bittiming timing =
        KernelBitTimingFor(bitTiming, facts.clockHz, facts.limits ? &*facts.limits : nullptr);
    if (!facts.up)
        return {InterfaceStep::Configure, timing};
    if (facts.bitTiming && RunsAtBitTiming(*facts.bitTiming, bitTiming))
        return {InterfaceStep::UseAsIs, timing};
    return {InterfaceStep::Reconfigure, timing};
}

std::string PlanFailureText(const std::string& interface, const InterfaceFacts& facts,
                            uint16_t bitTiming, const InterfacePlan& plan, int error)
{
    const std::string wrong = WhatIsWrong(interface, facts, bitTiming, plan.step);
    if (error == EPERM || error == EACCES)
        return wrong + ", and this process may not " + WhatItTakes(plan.step) +
               " (it needs CAP_NET_ADMIN); as root: " + MendingCommand(interface, bitTiming, plan.step);
    if (plan.step == InterfaceStep::BringUp)
        return wrong + ", and bringing it up failed: " + std::strerror(error);
    return wrong + ", and " + interface + " did not take " +
           Timing(BitRateFromBitTiming(bitTiming), SamplePointFromBitTiming(bitTiming)) + ": " +
           std::strerror(error);
}
