#include "MxpgnGatewayDevice.h"

#include "MxpgnSentence.h"

#include <QCanBusFrame>

#include <algorithm>

std::unique_ptr<MxpgnGatewayDevice> MxpgnGatewayDevice::Create(const QString& interface)
{
    const std::optional<Place> place = SentencePlace(interface);
    return place ? std::unique_ptr<MxpgnGatewayDevice>(new MxpgnGatewayDevice(*place)) : nullptr;
}

std::optional<std::string> MxpgnGatewayDevice::SentenceOf(const QCanBusFrame& frame)
{
    if (!Carried(frame))
        return std::nullopt;
    const uint32_t id = frame.frameId();
    MxpgnFrame mxpgn;
    mxpgn.priority = static_cast<uint8_t>(id >> 26 & 0x7);
    mxpgn.pgn = id >> 8 & 0x3FFFF;  // an addressed PGN's destination stays in its low byte
    mxpgn.source = static_cast<uint8_t>(id & 0xFF);
    const QByteArray payload = frame.payload();
    mxpgn.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), mxpgn.data.begin());
    return MxpgnSentence(mxpgn);
}
