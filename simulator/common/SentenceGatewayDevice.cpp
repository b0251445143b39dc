#include "SentenceGatewayDevice.h"

#include "Nmea0183.h"

#include <QCanBusFrame>
#include <QDateTime>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// How often the stream carries a time sentence, and a sentence in a TAG block: often enough that
// every short run has both.
constexpr uint64_t TimeSentenceEvery = 10;
constexpr uint64_t TaggedSentenceEvery = 7;

std::string TimeSentence(const QDateTime& utc)
{
    return Nmea0183Sentence(utc.toString(QStringLiteral("'GPZDA,'hhmmss.zzz,dd,MM,yyyy,00,00")).toStdString());
}

QByteArrayView View(const std::string& text)
{
    return {text.data(), static_cast<qsizetype>(text.size())};
}

}  // namespace

std::optional<GatewayDevice::Place> SentenceGatewayDevice::SentencePlace(const QString& interface)
{
    return interface == QLatin1String("pty") ? std::optional(Place{Transport::Pty, {}, 0}) : NetworkPlace(interface);
}

bool SentenceGatewayDevice::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    const std::optional<std::string> sentence = SentenceOf(frame);
    if (!sentence)
        return true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (sent_ % TimeSentenceEvery == 0)
        SendLine(View(TimeSentence(now)));
    if (sent_ % TaggedSentenceEvery == TaggedSentenceEvery - 1)
        SendLine(View(InTagBlock(std::string("s:") + tagSource_ + ",c:" + std::to_string(now.toSecsSinceEpoch()), *sentence)));
    else
        SendLine(View(*sentence));
    ++sent_;
    return true;
}

// In packet mode the pseudo-terminal tells when the reader flushes what it had not read, the last
// step of its opening: sentences written after that are all its own.
bool SentenceGatewayDevice::open()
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
void SentenceGatewayDevice::OnPtyReadable()
{
    char bytes[64];
    const ssize_t got = ::read(pty_.Fd(), bytes, sizeof bytes);
    if (got > 0 && bytes[0] != TIOCPKT_DATA && (bytes[0] & TIOCPKT_FLUSHREAD) && state() == ConnectingState)
        setState(ConnectedState);
}
