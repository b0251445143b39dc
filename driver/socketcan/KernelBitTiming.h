// The bit timing of CAN_Init's registers as a Linux CAN controller takes it (struct
// can_bittiming of linux/can/netlink.h), and whether the timing a controller runs at is theirs.
#pragma once

#include <linux/can/netlink.h>

#include <cstdint>

// What to ask a controller whose clock runs at `clockHz` within `limits`: the registers' own
// quantum, segments and jump width where that clock gives their quantum with a prescaler the
// controller has and the segments fit it; otherwise their bit rate and sample point, for the
// kernel to fit to the controller. `limits` null: a controller the kernel knows no limits of.
can_bittiming KernelBitTimingFor(uint16_t bitTiming, uint32_t clockHz,
                                 const can_bittiming_const* limits);

// Whether a controller running at `current` is on the bus that the registers describe: the same
// bit rate, and a sample point less than one of their quanta away, so that the timing a system
// gave with `ip ... bitrate N` passes.
bool RunsAtBitTiming(const can_bittiming& current, uint16_t bitTiming);
