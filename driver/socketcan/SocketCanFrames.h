// What a raw CAN socket hands the driver, in the driver's terms: the kernel's struct can_frame
// and CanMsg records, and the bus state that its error frames and the controller's state say.
// (The socket's count of frames it dropped is read as any socket's: SocketDropCount.h.)
#pragma once

#include "CanDriver.h"

#include <linux/can.h>
#include <sys/socket.h>

#include <optional>

// The record of a received data or remote frame; false for an error frame.
bool MessageFromFrame(const can_frame& frame, CanMsg& message);

// The frame that CAN_Write sends for a message that IsClassicFrame accepted.
can_frame FrameFromMessage(const CanMsg& message);

// The bus state once `errorFrame` has been reported in state `current` (0, BUSLIGHT, BUSHEAVY or
// BUSOFF): bus off gives BUSOFF; a controller that reached error passive BUSHEAVY, its warning
// level BUSLIGHT; one back to error active, or restarted, 0. Other errors leave it unchanged.
DriverStatus BusStateAfterErrorFrame(DriverStatus current, const can_frame& errorFrame);

// The controller reports that its receive buffer overflowed: frames were lost before the driver.
bool ErrorFrameReportsControllerOverrun(const can_frame& errorFrame);

// The bus state of a controller in `state` (enum can_state, as netlink reports it).
DriverStatus BusStateOfController(uint32_t state);
