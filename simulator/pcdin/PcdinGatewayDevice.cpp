#include "PcdinGatewayDevice.h"

#include "MessageFrames.h"
#include "Nmea0183.h"
#include "PcdinSentence.h"

#include <QCanBusFrame>
#include <QDateTime>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// How often the stream carries a time sentence, and a message in a TAG block: often enough that
// every short run has both.
constexpr uint64_t TimeSentenceEvery = 10;
constexpr uint64_t TaggedMessageEvery = 7;

QByteArrayView View(const std::string& text)
{
    return {text.data(), static_cast<qsizetype>(text.size())};
}

}  // namespace

std::unique_ptr<PcdinGatewayDevice> PcdinGatewayDevice::Create(const QString& interface)
{
    const std::optional<Place> place =
        interface == QLatin1String("pty") ? std::optional(Place{Transport::Pty, {}, 0}) : NetworkPlace(interface);
    return place ? std::unique_ptr<PcdinGatewayDevice>(new PcdinGatewayDevice(*place)) : nullptr;
}

bool PcdinGatewayDevice::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    const QByteArray payload = frame.payload();
    if (!frame.hasExtendedFrameFormat() || frame.frameType() != QCanBusFrame::DataFrame ||
        frame.hasFlexibleDataRateFormat() || payload.size() > 8) {
        LeaveOut();
        return true;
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
        return true;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (sent_ % TimeSentenceEvery == 0)
        SendLine(View(Nmea0183Sentence(now.toString(QStringLiteral("'GPZDA,'hhmmss.zzz,dd,MM,yyyy,00,00")).toStdString())));
    const std::string sentence = PcdinSentence(*message);
    if (sent_ % TaggedMessageEvery == TaggedMessageEvery - 1)
        SendLine(View(InTagBlock("s:SS01,c:" + std::to_string(now.toSecsSinceEpoch()), sentence)));
    else
        SendLine(View(sentence));
    ++sent_;
    return true;
}

// In packet mode the pseudo-terminal tells when the reader flushes what it had not read, the last
// step of its opening: sentences written after that are all its own.
bool PcdinGatewayDevice::open()
{
    if (!GatewayDevice::open())
        return false;
    if (pty_.Fd() >= 0) {
        int packet = 1;
        ioctl(pty_.Fd(), TIOCPKT, &packet);
    }
    return true;
}

// The gateway takes no command of the reader's: in packet mode each read is a byte of the
// terminal's own news, what the reader wrote after it, let go.
void PcdinGatewayDevice::OnPtyReadable()
{
    char bytes[64];
    const ssize_t got = ::read(pty_.Fd(), bytes, sizeof bytes);
    if (got > 0 && bytes[0] != TIOCPKT_DATA && (bytes[0] & TIOCPKT_FLUSHREAD) && state() == ConnectingState)
        setState(ConnectedState);
}
