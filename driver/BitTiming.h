// The bit-timing argument of CAN_Init: the two bit-timing registers of the classic CAN
// controller, BTR0 in the high byte and BTR1 in the low byte, with a 16 MHz controller clock.
//   BTR0: bits 7-6 SJW - 1, bits 5-0 BRP - 1       time quantum = 2 * BRP / 16 MHz
//   BTR1: bit 7 triple sampling, bits 6-4 TSEG2 - 1, bits 3-0 TSEG1 - 1
// A bit lasts 1 + TSEG1 + TSEG2 quanta.
#pragma once

#include <cstdint>

// The bit rate in bit/s, rounded to the nearest, or 0 when the registers give no valid bit
// timing: fewer than 8 quanta in a bit, TSEG2 shorter than the 2 quanta the controller needs
// to process a sample point, or a jump width longer than either segment.
uint32_t BitRateFromBitTiming(uint16_t bitTiming);
