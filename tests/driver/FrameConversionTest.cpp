#include "FrameConversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QCanBusFrame Frame(uint32_t id, QByteArray data, bool extended,
                   QCanBusFrame::FrameType type = QCanBusFrame::DataFrame)
{
    QCanBusFrame frame(id, data);
    frame.setExtendedFrameFormat(extended);
    frame.setFrameType(type);
    return frame;
}

struct ReceivedCase {
    QCanBusFrame frame;
    uint8_t msgType;
};

TEST(FrameConversion, ReceivedFramesKeepIdentifierLengthDataAndKind)
{
    const ReceivedCase cases[] = {
        {Frame(0x09F11200, QByteArray::fromHex("00107a00000000ff"), true), MsgTypeExtended},
        {Frame(0x1FFFFFFF, QByteArray::fromHex("01"), true), MsgTypeExtended},
        {Frame(0x5, QByteArray::fromHex("aabbcc"), true), MsgTypeExtended},
        {Frame(0x7FF, QByteArray::fromHex("0102030405060708"), false), MsgTypeStandard},
        {Frame(0x0, QByteArray(), false), MsgTypeStandard},
        {Frame(0x123, QByteArray(4, '\0'), false, QCanBusFrame::RemoteRequestFrame),
         MsgTypeStandard | MsgTypeRemote},
        {Frame(0x18EEFF00, QByteArray(), true, QCanBusFrame::RemoteRequestFrame),
         MsgTypeExtended | MsgTypeRemote},
    };
    for (const ReceivedCase& c : cases) {
        CanMsg message;
        std::memset(&message, 0x5A, sizeof message);
        ASSERT_TRUE(ToCanMsg(c.frame, message)) << c.frame.toString().toStdString();
        const QByteArray payload = c.frame.payload();
        EXPECT_EQ(message.Id, c.frame.frameId());
        EXPECT_EQ(message.MsgType, c.msgType);
        ASSERT_EQ(message.Len, payload.size());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(message.Data), message.Len), payload);
        for (int i = message.Len; i < 8; ++i)
            EXPECT_EQ(message.Data[i], 0) << "bytes beyond the length are cleared";
    }
}

TEST(FrameConversion, WhatAClassicControllerDoesNotReceiveIsNotDelivered)
{
    QCanBusFrame fd = Frame(0x123, QByteArray(12, '\1'), false);
    fd.setFlexibleDataRateFormat(true);
    QCanBusFrame shortFd = Frame(0x123, QByteArray(2, '\1'), false);
    shortFd.setFlexibleDataRateFormat(true);
    // What a virtualcan peer may send: nine bytes without the CAN FD flag.
    QCanBusFrame tooLong = Frame(0x123, QByteArray(9, '\1'), false);
    tooLong.setFlexibleDataRateFormat(false);
    QCanBusFrame error(QCanBusFrame::ErrorFrame);
    error.setError(QCanBusFrame::BusOffError);
    const std::vector<QCanBusFrame> rejected = {fd, shortFd, tooLong, error,
                                                QCanBusFrame(QCanBusFrame::InvalidFrame)};
    for (const QCanBusFrame& frame : rejected) {
        CanMsg message{};
        EXPECT_FALSE(ToCanMsg(frame, message)) << frame.toString().toStdString();
    }
}

TEST(FrameConversion, WrittenRecordsBecomeTheFramesTheyDescribe)
{
    CanMsg message{};
    message.Id = 0x09F11200;
    message.MsgType = MsgTypeExtended;
    message.Len = 3;
    message.Data[0] = 1;
    message.Data[2] = 3;
    message.Data[5] = 9;  // beyond the length: not sent
    QCanBusFrame frame;
    ASSERT_TRUE(ToCanBusFrame(message, frame));
    EXPECT_TRUE(frame.isValid());
    EXPECT_EQ(frame.frameId(), 0x09F11200u);
    EXPECT_TRUE(frame.hasExtendedFrameFormat());
    EXPECT_EQ(frame.frameType(), QCanBusFrame::DataFrame);
    EXPECT_EQ(frame.payload(), QByteArray::fromHex("010003"));

    message = CanMsg{};
    message.Id = 0x12;
    message.MsgType = MsgTypeExtended | MsgTypeRemote;
    ASSERT_TRUE(ToCanBusFrame(message, frame));
    EXPECT_TRUE(frame.hasExtendedFrameFormat()) << "a small identifier stays extended";
    EXPECT_EQ(frame.frameType(), QCanBusFrame::RemoteRequestFrame);

    message.MsgType = MsgTypeStandard;
    message.Id = 0x7FF;
    ASSERT_TRUE(ToCanBusFrame(message, frame));
    EXPECT_FALSE(frame.hasExtendedFrameFormat());
}

TEST(FrameConversion, RecordsThatNoClassicFrameMatchesAreRefused)
{
    struct Case {
        uint32_t id;
        uint8_t msgType;
        uint8_t len;
    };
    const Case cases[] = {
        {0x800, MsgTypeStandard, 0},
        {0x20000000, MsgTypeExtended, 0},
        {0xFFFFFFFF, MsgTypeExtended, 8},
        {0x100, MsgTypeStandard, 9},
        {0x100, MsgTypeExtended, 255},
    };
    for (const Case& c : cases) {
        CanMsg message{};
        message.Id = c.id;
        message.MsgType = c.msgType;
        message.Len = c.len;
        QCanBusFrame frame;
        EXPECT_FALSE(ToCanBusFrame(message, frame)) << std::hex << c.id << " len " << int(c.len);
    }
}

}  // namespace
