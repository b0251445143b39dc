#include "KernelBitTiming.h"

#include "BitTiming.h"

#include <cstdlib>

namespace {

constexpr uint64_t NanosecondsPerSecond = 1'000'000'000;

bool Within(uint32_t value, uint32_t least, uint32_t most)
{
    return value >= least && value <= most;
}

// The controller's prescaler that gives the registers' quantum exactly, or 0.
uint32_t ExactPrescaler(const BitTimingFields& fields, uint32_t clockHz,
                        const can_bittiming_const& limits)
{
    const uint64_t scaled = uint64_t(clockHz) * fields.brp * NanosecondsPerBrp;
    if (scaled % NanosecondsPerSecond != 0)
        return 0;
    const uint64_t prescaler = scaled / NanosecondsPerSecond;
    const uint32_t step = limits.brp_inc > 0 ? limits.brp_inc : 1;
    if (!Within(prescaler, limits.brp_min, limits.brp_max) || prescaler % step != 0)
        return 0;
    return uint32_t(prescaler);
}

}  // namespace

can_bittiming KernelBitTimingFor(uint16_t bitTiming, uint32_t clockHz,
                                 const can_bittiming_const* limits)
{
    const BitTimingFields fields = FieldsOfBitTiming(bitTiming);
    can_bittiming timing{};
    if (limits != nullptr && clockHz > 0 && ExactPrescaler(fields, clockHz, *limits) != 0 &&
        Within(fields.tseg1, limits->tseg1_min, limits->tseg1_max) &&
        Within(fields.tseg2, limits->tseg2_min, limits->tseg2_max) && fields.sjw <= limits->sjw_max) {
        // Given a quantum, the kernel finds the prescaler itself; the split of TSEG1 is the
        // one it makes when it computes a timing, which the controller cannot tell apart.
        timing.tq = fields.brp * NanosecondsPerBrp;
        timing.prop_seg = fields.tseg1 / 2;
        timing.phase_seg1 = fields.tseg1 - timing.prop_seg;
        timing.phase_seg2 = fields.tseg2;
        timing.sjw = fields.sjw;
        return timing;
    }
    timing.bitrate = BitRateFromBitTiming(bitTiming);
    timing.sample_point = SamplePointFromBitTiming(bitTiming);
    return timing;
}

bool RunsAtBitTiming(const can_bittiming& current, uint16_t bitTiming)
{
    // The kernel's sample point comes from netlink, any 32-bit value: compared in 64 bits.
    const int64_t distance =
        std::abs(int64_t(current.sample_point) - int64_t(SamplePointFromBitTiming(bitTiming)));
    return current.bitrate == BitRateFromBitTiming(bitTiming) &&
           distance * FieldsOfBitTiming(bitTiming).QuantaPerBit() < 1000;
}
