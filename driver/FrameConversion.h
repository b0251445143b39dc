// Between QtSerialBus frames and the driver's CanMsg records.
#pragma once

#include "ClassicFrame.h"

#include <QCanBusFrame>

// The record of a received data or remote frame. False for what a classic CAN controller does
// not receive: error frames, CAN FD frames, and frames that are not valid.
bool ToCanMsg(const QCanBusFrame& frame, CanMsg& message);

// The frame that CAN_Write transmits. False when `message` does not describe a valid classic
// frame: a length above 8, or an identifier too large for its kind.
bool ToCanBusFrame(const CanMsg& message, QCanBusFrame& frame);
