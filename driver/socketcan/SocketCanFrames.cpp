#include "SocketCanFrames.h"

#include "ClassicFrame.h"

#include <linux/can/error.h>
#include <linux/can/netlink.h>

#include <algorithm>
#include <cstring>

namespace {

// The controller's details of a CAN_ERR_CRTL error, in the second data byte.
uint8_t ControllerDetails(const can_frame& errorFrame)
{
    if (!(errorFrame.can_id & CAN_ERR_CRTL) || errorFrame.len < 2)
        return 0;
    return errorFrame.data[1];
}

}  // namespace

bool MessageFromFrame(const can_frame& frame, CanMsg& message)
{
    if (frame.can_id & CAN_ERR_FLAG)
        return false;
    const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    const bool remote = (frame.can_id & CAN_RTR_FLAG) != 0;
    message.Id = frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    message.MsgType = (extended ? MsgTypeExtended : MsgTypeStandard) | (remote ? MsgTypeRemote : 0);
    message.Len = std::min<uint8_t>(frame.len, MaxClassicLength);
    std::memset(message.Data, 0, sizeof message.Data);
    if (!remote)  // a remote frame asks for Len bytes and carries none
        std::memcpy(message.Data, frame.data, message.Len);
    return true;
}

can_frame FrameFromMessage(const CanMsg& message)
{
    can_frame frame{};
    frame.can_id = message.Id;
    if (message.MsgType & MsgTypeExtended)
        frame.can_id |= CAN_EFF_FLAG;
    if (message.MsgType & MsgTypeRemote)
        frame.can_id |= CAN_RTR_FLAG;
    frame.len = message.Len;
    if (!(message.MsgType & MsgTypeRemote))
        std::memcpy(frame.data, message.Data, message.Len);
    return frame;
}

DriverStatus BusStateAfterErrorFrame(DriverStatus current, const can_frame& errorFrame)
{
    if (errorFrame.can_id & CAN_ERR_BUSOFF)
        return BUSOFF;
    if (errorFrame.can_id & CAN_ERR_RESTARTED)
        return 0;
    const uint8_t details = ControllerDetails(errorFrame);
    if (details & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE))
        return BUSHEAVY;
    if (details & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING))
        return BUSLIGHT;
    if (details & CAN_ERR_CRTL_ACTIVE)
        return 0;
    return current;
}

bool ErrorFrameReportsControllerOverrun(const can_frame& errorFrame)
{
    return (ControllerDetails(errorFrame) & CAN_ERR_CRTL_RX_OVERFLOW) != 0;
}

DriverStatus BusStateOfController(uint32_t state)
{
    switch (state) {
    case CAN_STATE_ERROR_WARNING:
        return BUSLIGHT;
    case CAN_STATE_ERROR_PASSIVE:
        return BUSHEAVY;
    case CAN_STATE_BUS_OFF:
        return BUSOFF;
    default:  // error active, and the states of a controller that is not on the bus
        return 0;
    }
}
