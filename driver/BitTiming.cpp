#include "BitTiming.h"

namespace {

constexpr uint32_t HalfClock = 8'000'000;  // the 16 MHz clock over the fixed prescaler of 2
constexpr uint32_t MinQuantaPerBit = 8;
constexpr uint32_t MinTseg2 = 2;

}  // namespace

BitTimingFields FieldsOfBitTiming(uint16_t bitTiming)
{
    const uint32_t btr0 = bitTiming >> 8;
    const uint32_t btr1 = bitTiming & 0xFF;
    return {(btr0 & 0x3F) + 1, (btr0 >> 6) + 1, (btr1 & 0xF) + 1, ((btr1 >> 4) & 0x7) + 1};
}

uint32_t BitRateFromBitTiming(uint16_t bitTiming)
{
    const BitTimingFields fields = FieldsOfBitTiming(bitTiming);
    if (fields.QuantaPerBit() < MinQuantaPerBit || fields.tseg2 < MinTseg2 ||
        fields.sjw > fields.tseg1 || fields.sjw > fields.tseg2)
        return 0;
    const uint32_t divisor = fields.brp * fields.QuantaPerBit();
    return (HalfClock + divisor / 2) / divisor;
}

uint32_t SamplePointFromBitTiming(uint16_t bitTiming)
{
    const BitTimingFields fields = FieldsOfBitTiming(bitTiming);
    return 1000 * (1 + fields.tseg1) / fields.QuantaPerBit();
}
