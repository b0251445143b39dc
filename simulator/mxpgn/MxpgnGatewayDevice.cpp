#include "MxpgnGatewayDevice.h"

#include "MxpgnSentence.h"

#include <QCanBusFrame>
#include <QDateTime>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// How often the stream carries a time sentence, and a frame in a TAG block: often enough that
// every short run has both.
constexpr uint64_t TimeSentenceEvery = 10;
constexpr uint64_t TaggedFrameEvery = 7;

std::string TimeSentence(const QDateTime& utc)
{
    return Nmea0183Sentence(utc.toString(QStringLiteral("'GPZDA,'hhmmss.zzz,dd,MM,yyyy,00,00")).toStdString());
}

QByteArrayView View(const std::string& text)
{
    return {text.data(), static_cast<qsizetype>(text.size())};
}

}  // namespace

std::unique_ptr<MxpgnGatewayDevice> MxpgnGatewayDevice::Create(const QString& interface)
{
    const std::optional<Place> place =
        interface == QLatin1String("pty") ? std::optional(Place{Transport::Pty, {}, 0}) : NetworkPlace(interface);
    return place ? std::unique_ptr<MxpgnGatewayDevice>(new MxpgnGatewayDevice(*place)) : nullptr;
}

bool MxpgnGatewayDevice::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    if (!Carried(frame))
        return true;
    const uint32_t id = frame.frameId();
    MxpgnFrame mxpgn;
    mxpgn.priority = static_cast<uint8_t>(id >> 26 & 0x7);
    mxpgn.pgn = id >> 8 & 0x3FFFF;  // an addressed PGN's destination stays in its low byte
    mxpgn.source = static_cast<uint8_t>(id & 0xFF);
    const QByteArray payload = frame.payload();
    mxpgn.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), mxpgn.data.begin());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (sent_ % TimeSentenceEvery == 0)
        SendLine(View(TimeSentence(now)));
    const std::string sentence = MxpgnSentence(mxpgn);
    if (sent_ % TaggedFrameEvery == TaggedFrameEvery - 1)
        SendLine(View(InTagBlock("s:MX01,c:" + std::to_string(now.toSecsSinceEpoch()), sentence)));
    else
        SendLine(View(sentence));
    ++sent_;
    return true;
}

// In packet mode the pseudo-terminal tells when the reader flushes what it had not read, the last
// step of its opening: sentences written after that are all its own.
bool MxpgnGatewayDevice::open()
{
    if (!GatewayDevice::open())
        return false;
    if (pty_.Fd() >= 0) {
        int packet = 1;
        ioctl(pty_.Fd(), TIOCPKT, &packet);
    }
    return true;
}

// The MiniPlex takes no command of the reader's: in packet mode each read is a byte of the
// terminal's own news, what the reader wrote after it, let go.
void MxpgnGatewayDevice::OnPtyReadable()
{
    char bytes[64];
    const ssize_t got = ::read(pty_.Fd(), bytes, sizeof bytes);
    if (got > 0 && bytes[0] != TIOCPKT_DATA && (bytes[0] & TIOCPKT_FLUSHREAD) && state() == ConnectingState)
        setState(ConnectedState);
}
