#include "IkonvertGatewayDevice.h"

#include "IkonvertLine.h"

#include <QCanBusFrame>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr QByteArrayView CommandPrefix = "$PDGY,";
constexpr QByteArrayView PassEveryPgn = "N2NET_INIT,ALL";
// The commands the gateway takes; any other it refuses, as it does, with a NAK.
constexpr QByteArrayView KnownCommands[] = {"N2NET_OFFLINE", PassEveryPgn};
// Enough of what the reader writes to find its longest command in.
constexpr qsizetype MaxInput = 256;
// Closing: how often the gateway looks whether the reader has taken the last lines, and how many
// looks in a row must find nothing unread.
constexpr int DrainCheckMs = 10;
constexpr int EmptyChecksToClose = 5;

}  // namespace

IkonvertGatewayDevice::~IkonvertGatewayDevice() = default;

bool IkonvertGatewayDevice::open()
{
    QString error;
    if (!pty_.Open(error)) {
        setError(error, ConnectionError);
        return false;
    }
    connect(&pty_, &PseudoTerminal::Readable, this, &IkonvertGatewayDevice::OnReadable, Qt::UniqueConnection);
    clock_.start();
    std::printf("veille-bus-sim: iKonvert on %s\n", qPrintable(pty_.Path()));
    std::fflush(stdout);
    return true;
}

bool IkonvertGatewayDevice::writeFrame(const QCanBusFrame& frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("not on the bus yet"), WriteError);
        return false;
    }
    const QByteArray payload = frame.payload();
    if (!frame.hasExtendedFrameFormat() || frame.frameType() != QCanBusFrame::DataFrame ||
        frame.hasFlexibleDataRateFormat() || payload.size() > 8) {
        ++leftOut_;
        return true;
    }
    CanMsg message{};
    message.Id = frame.frameId();
    message.MsgType = MsgTypeExtended;
    message.Len = static_cast<uint8_t>(payload.size());
    std::memcpy(message.Data, payload.constData(), static_cast<size_t>(payload.size()));
    if (const std::optional<N2kMessage> joined = joiner_.Take(message)) {
        const IkonvertLineText line = IkonvertLine(*joined, static_cast<uint32_t>(clock_.elapsed() % 1000000000));
        Send(QByteArrayView(line.View().data(), static_cast<qsizetype>(line.View().size())));
    }
    return true;
}

void IkonvertGatewayDevice::OnReadable()
{
    char bytes[MaxInput];
    const ssize_t got = ::read(pty_.Fd(), bytes, sizeof bytes);
    if (got <= 0)
        return;
    input_.append(bytes, got);
    for (qsizetype end; (end = input_.indexOf('\n')) >= 0; input_.remove(0, end + 1)) {
        QByteArray command = input_.left(end);
        if (command.endsWith('\r'))
            command.chop(1);
        if (command.startsWith(CommandPrefix))
            Answer(QByteArrayView(command).sliced(CommandPrefix.size()));
    }
    if (input_.size() > MaxInput)
        input_.clear();
}

void IkonvertGatewayDevice::Answer(QByteArrayView command)
{
    const bool known = std::find(std::begin(KnownCommands), std::end(KnownCommands), command) != std::end(KnownCommands);
    Send(QByteArray(known ? "$PDGY,ACK," : "$PDGY,NAK,5,Unknown command ") + command.toByteArray() + "\r\n");
    if (command == PassEveryPgn && state() == ConnectingState)
        setState(ConnectedState);
}

void IkonvertGatewayDevice::Send(QByteArrayView bytes)
{
    if (::write(pty_.Fd(), bytes.data(), static_cast<size_t>(bytes.size())) != bytes.size())
        ++missed_;
}

void IkonvertGatewayDevice::close()
{
    emptyChecks_ = 0;
    CloseWhenRead();
}

// Once the reader has taken every line, as the RAW gateway's pseudo-terminal closes
// (GatewayDevice.cpp): closing the master side would throw them away.
void IkonvertGatewayDevice::CloseWhenRead()
{
    if (pty_.HostHasItOpen()) {
        emptyChecks_ = pty_.UnreadByHost().value_or(0) > 0 ? 0 : emptyChecks_ + 1;
        if (emptyChecks_ < EmptyChecksToClose) {
            QTimer::singleShot(DrainCheckMs, this, &IkonvertGatewayDevice::CloseWhenRead);
            return;
        }
    }
    pty_.Close();
    setState(UnconnectedState);
}
