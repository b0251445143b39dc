#include "BitTiming.h"

#include <gtest/gtest.h>

namespace {

struct TimingCase {
    uint16_t bitTiming;
    uint32_t bitRate;  // 0: rejected
};

const TimingCase TimingCases[] = {
    {0x0014, 1'000'000},
    {0x001C, 500'000},
    {0x011C, 250'000},  // the program's own
    {0x031C, 125'000},
    {0x432F, 100'000},
    {0x472F, 50'000},
    {0x532F, 20'000},
    {0x672F, 10'000},
    {0x7F7F, 5'000},
    {0x00FF, 320'000},   // triple sampling changes nothing to the rate
    {0x0216, 266'667},   // 3 x 10 quanta: rounded to the nearest bit/s
    {0x0000, 0},         // 3 quanta in a bit
    {0x0013, 0},         // 7 quanta
    {0x000F, 0},         // TSEG2 of 1 quantum
    {0xC01C, 0},         // jump width 4 longer than TSEG2 of 2
    {0xC032, 0},         // jump width 4 longer than TSEG1 of 3
    {0xFFFF, 5'000},     // every field at its largest
};

TEST(BitTiming, RegistersGiveTheBitRateOrNoneForAnImpossibleTiming)
{
    for (const TimingCase& c : TimingCases)
        EXPECT_EQ(BitRateFromBitTiming(c.bitTiming), c.bitRate) << std::hex << "0x" << c.bitTiming;
}

}  // namespace
