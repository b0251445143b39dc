// Panel 0 of StatusLine: the status of each driver call, as the frame pass and the connect
// button write it. A status that a user must not miss is held there until the screen has
// painted it and more than HeldFor hundredths of CurrentTime have passed: a loss (QOVERRUN,
// OVERRUN), which the next pass's frame or QRCVEMPTY would replace microseconds later, for
// HeldFor after the last loss read was painted, so that losses that go on hold it throughout;
// and a failed CAN_Init or CAN_Close, for HeldFor after the pass that follows it, and besides
// for as long as the reads after it only say that nothing is open (ILLCLIENT).
#pragma once

#include "CanDriver.h"

#include <cstdint>

inline constexpr int64_t HeldFor = 100;

// The status of a pass's CAN_Read, unless a held status keeps the panel.
void ShowReadStatus(DriverStatus status);

// The status of the button's CAN_Init or CAN_Close: shown at once, in place of any held one.
void ShowCallStatus(DriverStatus status);
