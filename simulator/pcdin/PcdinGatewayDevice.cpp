#include "PcdinGatewayDevice.h"

#include "MessageFrames.h"
#include "PcdinSentence.h"

#include <QCanBusFrame>

#include <algorithm>

std::unique_ptr<PcdinGatewayDevice> PcdinGatewayDevice::Create(const QString& interface)
{
    const std::optional<Place> place = SentencePlace(interface);
    return place ? std::unique_ptr<PcdinGatewayDevice>(new PcdinGatewayDevice(*place)) : nullptr;
}

std::optional<std::string> PcdinGatewayDevice::SentenceOf(const QCanBusFrame& frame)
{
    const QByteArray payload = frame.payload();
    if (!frame.hasExtendedFrameFormat() || frame.frameType() != QCanBusFrame::DataFrame ||
        frame.hasFlexibleDataRateFormat() || payload.size() > 8) {
        LeaveOut();
        return std::nullopt;
    }
    CanMsg bus{};
    bus.Id = frame.frameId();
    bus.MsgType = MsgTypeExtended;
    bus.Len = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), bus.Data);
    const uint32_t pgn = (bus.Id >> 16 & 0xFF) < 240 ? bus.Id >> 8 & 0x3FF00 : bus.Id >> 8 & 0x3FFFF;
    const std::optional<N2kMessage> message = joiner_.Take(bus);
    if (!message) {
        if (!IsFastPacketPgn(pgn))
            LeaveOut();
        return std::nullopt;
    }
    return PcdinSentence(*message);
}
