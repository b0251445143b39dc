#include "CandumpServerDevice.h"

#include "CandumpLine.h"
#include "CandumpLink.h"

#include <QCanBusFrame>
#include <QDateTime>

#include <algorithm>

namespace {

constexpr std::string_view ServedInterface = "can0";

}  // namespace

std::unique_ptr<CandumpServerDevice> CandumpServerDevice::Create(const QString& interface)
{
    const std::optional<Place> place = NetworkPlace(interface, DefaultCandumpPort);
    if (!place || place->transport != Transport::Tcp)
        return nullptr;
    return std::unique_ptr<CandumpServerDevice>(new CandumpServerDevice(*place));
}

bool CandumpServerDevice::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    const QByteArray payload = frame.payload();
    const bool remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame;
    if ((!remote && frame.frameType() != QCanBusFrame::DataFrame) || frame.hasFlexibleDataRateFormat() ||
        payload.size() > 8) {
        LeaveOut();
        return true;
    }
    CandumpFrame line;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    line.seconds = static_cast<uint64_t>(now / 1000);
    line.micros = static_cast<uint32_t>(now % 1000 * 1000);
    CanMsg& message = line.message;
    message.Id = frame.frameId();
    message.MsgType = static_cast<uint8_t>((frame.hasExtendedFrameFormat() ? MsgTypeExtended : MsgTypeStandard) |
                                           (remote ? MsgTypeRemote : 0));
    message.Len = static_cast<uint8_t>(payload.size());
    if (!remote)
        std::copy(payload.begin(), payload.end(), message.Data);
    const CandumpLineText text = CandumpLine(line, ServedInterface);
    const std::string_view view = text.View();
    SendLine(QByteArrayView(view.data(), static_cast<qsizetype>(view.size())));
    return true;
}
