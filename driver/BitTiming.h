// The bit-timing argument of CAN_Init: the two bit-timing registers of the classic CAN
// controller, BTR0 in the high byte and BTR1 in the low byte, with a 16 MHz controller clock.
//   BTR0: bits 7-6 SJW - 1, bits 5-0 BRP - 1       time quantum = 2 * BRP / 16 MHz
//   BTR1: bit 7 triple sampling, bits 6-4 TSEG2 - 1, bits 3-0 TSEG1 - 1
// A bit lasts 1 + TSEG1 + TSEG2 quanta.
#pragma once

#include <cstdint>

// Each quantum of BRP lasts this long: 2 / 16 MHz.
inline constexpr uint32_t NanosecondsPerBrp = 125;

// The registers' fields, in quanta.
struct BitTimingFields {
    uint32_t brp;    // quantum = brp * NanosecondsPerBrp
    uint32_t sjw;    // synchronisation jump width
    uint32_t tseg1;  // propagation and phase segment 1
    uint32_t tseg2;  // phase segment 2
    uint32_t QuantaPerBit() const { return 1 + tseg1 + tseg2; }
};

BitTimingFields FieldsOfBitTiming(uint16_t bitTiming);

// The bit rate in bit/s, rounded to the nearest, or 0 when the registers give no valid bit
// timing: fewer than 8 quanta in a bit, TSEG2 shorter than the 2 quanta the controller needs
// to process a sample point, or a jump width longer than either segment.
uint32_t BitRateFromBitTiming(uint16_t bitTiming);

// Where in the bit the controller samples, in tenths of a percent as Linux counts it:
// 875 for 0x011C. Meaningful only for a bit timing that gives a bit rate.
uint32_t SamplePointFromBitTiming(uint16_t bitTiming);
