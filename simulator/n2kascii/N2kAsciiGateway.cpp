#include "N2kAsciiGateway.h"

#include "MessageFrames.h"
#include "N2kAsciiLine.h"

#include <QCanBusFrame>
#include <QDateTime>

namespace {

constexpr uint32_t FirstPdu2Format = 240;
constexpr size_t FirstFramePayload = 6;

uint32_t TimeOfDayUtcMs()
{
    return static_cast<uint32_t>(QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay());
}

// The PGN of a frame's identifier, the destination taken out where it holds one.
uint32_t PgnOf(uint32_t id)
{
    const uint32_t pgn = id >> 8 & 0x3FFFF;
    return (pgn >> 8 & 0xFF) < FirstPdu2Format ? pgn & 0x3FF00 : pgn;
}

}  // namespace

std::unique_ptr<N2kAsciiGateway> N2kAsciiGateway::Create(const QString& interface)
{
    const std::optional<Place> place = NetworkPlace(interface);
    if (!place)
        return nullptr;
    return std::unique_ptr<N2kAsciiGateway>(new N2kAsciiGateway(*place));
}

bool N2kAsciiGateway::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    if (!Carried(frame))
        return true;
    const uint32_t id = frame.frameId();
    if (!IsFastPacketPgn(PgnOf(id))) {
        SendMessage(id, frame.payload());
        return true;
    }
    if (const std::optional<QByteArray> payload = Join(id, frame.payload()))
        SendMessage(id, *payload);
    return true;
}

// Frames out of turn let go of what was joined: a message whose frames are not all there is
// not the gateway's to hand on.
std::optional<QByteArray> N2kAsciiGateway::Join(uint32_t id, const QByteArray& data)
{
    const uint8_t sequence = static_cast<uint8_t>(data[0]) >> 5;
    const uint8_t number = static_cast<uint8_t>(data[0]) & 0x1F;
    Joining& joining = joining_[id];
    if (number == 0) {
        if (data.size() < 2)
            return std::nullopt;
        joining = {sequence, 1, static_cast<uint8_t>(data[1]), data.mid(2, FirstFramePayload)};
    } else if (number != joining.next || sequence != joining.sequence || joining.payload.isEmpty()) {
        joining = {};
        return std::nullopt;
    } else {
        joining.payload += data.mid(1);
        ++joining.next;
    }
    if (static_cast<size_t>(joining.payload.size()) < joining.length)
        return std::nullopt;
    const QByteArray whole = joining.payload.left(static_cast<qsizetype>(joining.length));
    joining_.erase(id);
    return whole;
}

void N2kAsciiGateway::SendMessage(uint32_t id, const QByteArray& payload)
{
    const uint32_t pgn = PgnOf(id);
    N2kMessage message;
    message.priority = static_cast<uint8_t>(id >> 26 & 7);
    message.pgn = pgn;
    message.source = static_cast<uint8_t>(id & 0xFF);
    message.destination = (pgn >> 8 & 0xFF) < FirstPdu2Format ? static_cast<uint8_t>(id >> 8 & 0xFF) : 0xFF;
    message.payload = reinterpret_cast<const uint8_t*>(payload.constData());
    message.length = static_cast<size_t>(payload.size());
    if (message.length == 0)
        return;
    const N2kAsciiText text = N2kAsciiLineOf(TimeOfDayUtcMs(), message);
    const std::string_view line = text.View();
    SendLine(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
}
