#include "BusState.h"

#include <linux/can/error.h>

namespace {

// The controller's details of a ControllerError, in the second data byte.
uint8_t ControllerDetails(const QCanBusFrame& errorFrame)
{
    if (!(errorFrame.error() & QCanBusFrame::ControllerError))
        return 0;
    const QByteArray payload = errorFrame.payload();
    return payload.size() >= 2 ? static_cast<uint8_t>(payload[1]) : 0;
}

}  // namespace

DriverStatus BusStateAfter(DriverStatus current, const QCanBusFrame& errorFrame)
{
    const QCanBusFrame::FrameErrors errors = errorFrame.error();
    if (errors & QCanBusFrame::BusOffError)
        return BUSOFF;
    if (errors & QCanBusFrame::ControllerRestartError)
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

bool ReportsControllerOverrun(const QCanBusFrame& errorFrame)
{
    return (ControllerDetails(errorFrame) & CAN_ERR_CRTL_RX_OVERFLOW) != 0;
}
