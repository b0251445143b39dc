#include "SocketCanFrames.h"
#include "SocketDropCount.h"

#include <gtest/gtest.h>

#include <linux/can/error.h>
#include <linux/can/netlink.h>

#include <cstring>
#include <vector>

namespace {

can_frame ErrorFrame(canid_t classes, uint8_t controllerDetails = 0, uint8_t len = CAN_ERR_DLC)
{
    can_frame frame{};
    frame.can_id = CAN_ERR_FLAG | classes;
    frame.len = len;
    frame.data[1] = controllerDetails;
    return frame;
}

struct StateCase {
    const char* name;
    DriverStatus before;
    can_frame frame;
    DriverStatus after;
};

TEST(SocketCanErrorFrames, BusStateFollowsWhatTheControllerReports)
{
    const StateCase cases[] = {
        {"bus off", 0, ErrorFrame(CAN_ERR_BUSOFF), BUSOFF},
        {"bus off over passive", BUSHEAVY, ErrorFrame(CAN_ERR_BUSOFF), BUSOFF},
        {"restarted", BUSOFF, ErrorFrame(CAN_ERR_RESTARTED), 0},
        {"rx warning", 0, ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING), BUSLIGHT},
        {"tx warning", 0, ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_WARNING), BUSLIGHT},
        {"rx passive", BUSLIGHT, ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_PASSIVE), BUSHEAVY},
        {"tx passive and rx warning", 0,
         ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_RX_WARNING), BUSHEAVY},
        {"back to active", BUSHEAVY, ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE), 0},
        {"controller overflow only", BUSLIGHT, ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW), BUSLIGHT},
        {"protocol violation", BUSHEAVY, ErrorFrame(CAN_ERR_PROT), BUSHEAVY},
        {"missing acknowledgement", 0, ErrorFrame(CAN_ERR_ACK), 0},
        {"details without the controller class", 0, ErrorFrame(CAN_ERR_BUSERROR, CAN_ERR_CRTL_RX_PASSIVE), 0},
        {"details beyond the frame's length", BUSLIGHT, ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_PASSIVE, 1),
         BUSLIGHT},
    };
    for (const StateCase& c : cases)
        EXPECT_EQ(BusStateAfterErrorFrame(c.before, c.frame), c.after) << c.name;
}

TEST(SocketCanErrorFrames, OnlyAControllerReceiveOverflowIsAnOverrun)
{
    EXPECT_TRUE(ErrorFrameReportsControllerOverrun(
        ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_RX_WARNING)));
    EXPECT_FALSE(ErrorFrameReportsControllerOverrun(ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_OVERFLOW)));
    EXPECT_FALSE(ErrorFrameReportsControllerOverrun(ErrorFrame(CAN_ERR_BUSERROR, CAN_ERR_CRTL_RX_OVERFLOW)));
    EXPECT_FALSE(ErrorFrameReportsControllerOverrun(ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW, 1)));
}

TEST(SocketCanErrorFrames, ControllerStatesFromNetlinkGiveTheSameBusStates)
{
    EXPECT_EQ(BusStateOfController(CAN_STATE_ERROR_ACTIVE), 0u);
    EXPECT_EQ(BusStateOfController(CAN_STATE_ERROR_WARNING), BUSLIGHT);
    EXPECT_EQ(BusStateOfController(CAN_STATE_ERROR_PASSIVE), BUSHEAVY);
    EXPECT_EQ(BusStateOfController(CAN_STATE_BUS_OFF), BUSOFF);
    EXPECT_EQ(BusStateOfController(CAN_STATE_STOPPED), 0u);
    EXPECT_EQ(BusStateOfController(CAN_STATE_SLEEPING), 0u);
    EXPECT_EQ(BusStateOfController(99), 0u) << "a state of a newer kernel";
}

struct MessageCase {
    const char* name;
    canid_t canId;
    uint8_t len;
    const char* data;
    uint32_t id;
    uint8_t msgType;
};

TEST(SocketCanFrameConversion, DataAndRemoteFramesOfBothKindsBecomeTheirRecords)
{
    const MessageCase cases[] = {
        {"heading", CAN_EFF_FLAG | 0x09F11200, 8, "\x00\x10\x7a\x00\x00\x00\x00\xff", 0x09F11200, MsgTypeExtended},
        {"largest 29-bit", CAN_EFF_FLAG | 0x1FFFFFFF, 1, "\x01", 0x1FFFFFFF, MsgTypeExtended},
        {"no data", CAN_EFF_FLAG | 0x5, 0, "", 0x5, MsgTypeExtended},
        {"11-bit", 0x7FF, 8, "\x01\x02\x03\x04\x05\x06\x07\x08", 0x7FF, MsgTypeStandard},
        {"11-bit remote asking for 3", CAN_RTR_FLAG | 0x123, 3, "\0\0\0", 0x123, MsgTypeStandard | MsgTypeRemote},
        {"29-bit remote", CAN_EFF_FLAG | CAN_RTR_FLAG | 0x18EEFF00, 0, "", 0x18EEFF00,
         MsgTypeExtended | MsgTypeRemote},
    };
    for (const MessageCase& c : cases) {
        can_frame frame{};
        frame.can_id = c.canId;
        frame.len = c.len;
        std::memcpy(frame.data, c.data, c.len);
        if (c.canId & CAN_RTR_FLAG)
            std::memset(frame.data, 0xEE, sizeof frame.data);  // what a remote frame's bytes hold is no data
        CanMsg message;
        std::memset(&message, 0xAA, sizeof message);
        ASSERT_TRUE(MessageFromFrame(frame, message)) << c.name;
        EXPECT_EQ(message.Id, c.id) << c.name;
        EXPECT_EQ(message.MsgType, c.msgType) << c.name;
        ASSERT_EQ(message.Len, c.len) << c.name;
        EXPECT_EQ(std::memcmp(message.Data, c.data, c.len), 0) << c.name;
        for (int i = c.len; i < 8; ++i)
            EXPECT_EQ(message.Data[i], 0) << c.name << ": byte " << i;

        const can_frame sent = FrameFromMessage(message);
        EXPECT_EQ(sent.can_id, c.canId) << c.name;
        EXPECT_EQ(sent.len, c.len) << c.name;
        EXPECT_EQ(std::memcmp(sent.data, c.data, c.len), 0) << c.name;
    }
    CanMsg message{};
    EXPECT_FALSE(MessageFromFrame(ErrorFrame(CAN_ERR_BUSOFF), message)) << "an error frame is no message";
}

// Ancillary data as the kernel lays it out, from the items given, in this order.
class Control {
public:
    void Add(int level, int type, uint32_t value)
    {
        cmsghdr header{};
        header.cmsg_level = level;
        header.cmsg_type = type;
        header.cmsg_len = CMSG_LEN(sizeof value);
        const size_t at = bytes_.size();
        bytes_.resize(at + CMSG_SPACE(sizeof value));
        std::memcpy(bytes_.data() + at, &header, sizeof header);
        std::memcpy(bytes_.data() + at + CMSG_LEN(0), &value, sizeof value);
    }
    msghdr Message()
    {
        msghdr message{};
        message.msg_control = bytes_.data();
        message.msg_controllen = bytes_.size();
        return message;
    }
    std::vector<uint8_t> bytes_;
};

TEST(SocketCanDropCount, ComesFromItsOwnItemWhereverItIsAndOnlyWhenWhole)
{
    Control none;
    msghdr message = none.Message();
    EXPECT_FALSE(DropCountIn(message));

    Control alone;
    alone.Add(SOL_SOCKET, SO_RXQ_OVFL, 197);
    message = alone.Message();
    EXPECT_EQ(DropCountIn(message), 197u);

    Control afterAnother;
    afterAnother.Add(SOL_SOCKET, SO_MARK, 5);
    afterAnother.Add(SOL_CAN_BASE, SO_RXQ_OVFL, 6);  // same type, other level
    afterAnother.Add(SOL_SOCKET, SO_RXQ_OVFL, 7);
    message = afterAnother.Message();
    EXPECT_EQ(DropCountIn(message), 7u);

    Control cut;
    cut.Add(SOL_SOCKET, SO_RXQ_OVFL, 9);
    reinterpret_cast<cmsghdr*>(cut.bytes_.data())->cmsg_len = CMSG_LEN(2);
    message = cut.Message();
    EXPECT_FALSE(DropCountIn(message)) << "an item too short for a count";
}

}  // namespace
