/*
 * Converts frames both ways between QtSerialBus and CanMsg: ToCanMsg keeps only valid classic data
 * and remote frames from those received, and ToCanBusFrame checks a record with IsClassicFrame
 * before building the frame to send.
 */
#include "FrameConversion.h"

#include <cstring>

bool ToCanMsg(const QCanBusFrame& frame, CanMsg& message)
{
    const QCanBusFrame::FrameType type = frame.frameType();
    if ((type != QCanBusFrame::DataFrame && type != QCanBusFrame::RemoteRequestFrame) ||
        frame.hasFlexibleDataRateFormat() || !frame.isValid())
        return false;
    const QByteArray payload = frame.payload();
    message.Id = frame.frameId();
    message.MsgType = frame.hasExtendedFrameFormat() ? MsgTypeExtended : MsgTypeStandard;
    if (type == QCanBusFrame::RemoteRequestFrame)
        message.MsgType |= MsgTypeRemote;
    message.Len = static_cast<uint8_t>(payload.size());
    // Clearing first leaves every byte past Len zero.
    std::memset(message.Data, 0, sizeof message.Data);
    std::memcpy(message.Data, payload.constData(), message.Len);
    return true;
}

bool ToCanBusFrame(const CanMsg& message, QCanBusFrame& frame)
{
    if (!IsClassicFrame(message))
        return false;
    const bool extended = (message.MsgType & MsgTypeExtended) != 0;
    frame = QCanBusFrame(message.Id, QByteArray(reinterpret_cast<const char*>(message.Data),
                                                message.Len));
    // The format follows the message type, not the identifier's size: an identifier of 0x100
    // marked extended is sent as a 29-bit one.
    frame.setExtendedFrameFormat(extended);
    if ((message.MsgType & MsgTypeRemote) != 0)
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    return true;
}
