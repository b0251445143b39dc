// A frame the simulator's bus carries, as an Actisense gateway's encoder takes it: extended only
// when it is an extended data frame of up to 8 bytes, which the encoder alone passes on.
#pragma once

#include "CanDriver.h"

#include <QCanBusFrame>

#include <algorithm>

inline CanMsg ActisenseBusFrame(const QCanBusFrame& frame)
{
    const QByteArray payload = frame.payload();
    CanMsg message{};
    message.Id = frame.frameId();
    message.MsgType = frame.hasExtendedFrameFormat() && frame.frameType() == QCanBusFrame::DataFrame &&
                              !frame.hasFlexibleDataRateFormat() && payload.size() <= 8
                          ? MsgTypeExtended
                          : MsgTypeStandard;
    message.Len = static_cast<uint8_t>(std::min<qsizetype>(payload.size(), 8));
    std::copy_n(payload.constData(), message.Len, message.Data);
    return message;
}
