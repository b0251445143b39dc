#include "BusState.h"

#include <gtest/gtest.h>

#include <linux/can/error.h>

namespace {

// An error frame as the socketcan plugin reports it: the error class in the identifier, the
// controller's details in the second data byte.
QCanBusFrame ErrorFrame(QCanBusFrame::FrameErrors errors, uint8_t controllerDetails = 0)
{
    QCanBusFrame frame(QCanBusFrame::ErrorFrame);
    frame.setError(errors);
    frame.setPayload(QByteArray("\0\0\0\0\0\0\0\0", 8));
    QByteArray payload = frame.payload();
    payload[1] = static_cast<char>(controllerDetails);
    frame.setPayload(payload);
    return frame;
}

struct StateCase {
    const char* name;
    DriverStatus before;
    QCanBusFrame frame;
    DriverStatus after;
};

TEST(ErrorFrames, BusStateFollowsWhatTheControllerReports)
{
    const StateCase cases[] = {
        {"bus off", 0, ErrorFrame(QCanBusFrame::BusOffError), BUSOFF},
        {"bus off over passive", BUSHEAVY, ErrorFrame(QCanBusFrame::BusOffError), BUSOFF},
        {"restarted", BUSOFF, ErrorFrame(QCanBusFrame::ControllerRestartError), 0},
        {"rx warning", 0, ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_RX_WARNING), BUSLIGHT},
        {"tx warning", 0, ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_TX_WARNING), BUSLIGHT},
        {"rx passive", BUSLIGHT, ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_RX_PASSIVE), BUSHEAVY},
        {"tx passive and warning", 0,
         ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_RX_WARNING),
         BUSHEAVY},
        {"back to active", BUSHEAVY, ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_ACTIVE), 0},
        {"controller overflow only", BUSLIGHT,
         ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_RX_OVERFLOW), BUSLIGHT},
        {"protocol violation", BUSHEAVY, ErrorFrame(QCanBusFrame::ProtocolViolationError), BUSHEAVY},
        {"missing acknowledgement", 0, ErrorFrame(QCanBusFrame::MissingAcknowledgmentError), 0},
        {"details without the controller class", 0,
         ErrorFrame(QCanBusFrame::BusError, CAN_ERR_CRTL_RX_PASSIVE), 0},
    };
    for (const StateCase& c : cases)
        EXPECT_EQ(BusStateAfter(c.before, c.frame), c.after) << c.name;
}

TEST(ErrorFrames, OnlyAControllerReceiveOverflowIsAnOverrun)
{
    EXPECT_TRUE(ReportsControllerOverrun(
        ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_RX_WARNING)));
    EXPECT_FALSE(ReportsControllerOverrun(ErrorFrame(QCanBusFrame::ControllerError, CAN_ERR_CRTL_TX_OVERFLOW)));
    EXPECT_FALSE(ReportsControllerOverrun(ErrorFrame(QCanBusFrame::BusError, CAN_ERR_CRTL_RX_OVERFLOW)));
    QCanBusFrame shortFrame(QCanBusFrame::ErrorFrame);
    shortFrame.setError(QCanBusFrame::ControllerError);
    EXPECT_FALSE(ReportsControllerOverrun(shortFrame)) << "no details byte";
    EXPECT_EQ(BusStateAfter(BUSLIGHT, shortFrame), BUSLIGHT);
}

}  // namespace
