#include "BitTiming.h"

namespace {

constexpr uint32_t HalfClock = 8'000'000;  // the 16 MHz clock over the fixed prescaler of 2
constexpr uint32_t MinQuantaPerBit = 8;
constexpr uint32_t MinTseg2 = 2;

}  // namespace

uint32_t BitRateFromBitTiming(uint16_t bitTiming)
{
    const uint32_t btr0 = bitTiming >> 8;
    const uint32_t btr1 = bitTiming & 0xFF;
    const uint32_t sjw = (btr0 >> 6) + 1;
    const uint32_t brp = (btr0 & 0x3F) + 1;
    const uint32_t tseg2 = ((btr1 >> 4) & 0x7) + 1;
    const uint32_t tseg1 = (btr1 & 0xF) + 1;
    const uint32_t quanta = 1 + tseg1 + tseg2;
    if (quanta < MinQuantaPerBit || tseg2 < MinTseg2 || sjw > tseg1 || sjw > tseg2)
        return 0;
    const uint32_t divisor = brp * quanta;
    return (HalfClock + divisor / 2) / divisor;
}
