#include "GatewayDevice.h"

#include "YdRawLine.h"

#include <QCanBusFrame>
#include <QDateTime>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// A datagram that crosses an Ethernet or Wi-Fi link whole.
constexpr qsizetype MaxDatagram = 1400;
// The USB gateway's mode switch: a line "0" (YdRawLink.cpp).
constexpr QByteArrayView RawModeCommand = "0";
// Enough of what the reader writes to find that line in.
constexpr qsizetype MaxPtyInput = 64;

uint32_t TimeOfDayUtcMs()
{
    return static_cast<uint32_t>(QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay());
}

}  // namespace

std::unique_ptr<GatewayDevice> GatewayDevice::Create(const QString& interface)
{
    const std::optional<Place> place =
        interface == QLatin1String("pty") ? std::optional(Place{Transport::Pty, {}, 0}) : NetworkPlace(interface);
    if (!place)
        return nullptr;
    return std::unique_ptr<GatewayDevice>(new GatewayDevice(*place, "RAW lines"));
}

std::optional<GatewayDevice::Place> GatewayDevice::NetworkPlace(const QString& interface, uint16_t defaultTcpPort)
{
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface.toStdString(), defaultTcpPort);
    if (!where || where->transport == YdRawInterface::Transport::Serial)
        return std::nullopt;
    const QHostAddress address(QString::fromStdString(where->host));
    if (address.isNull())
        return std::nullopt;
    const Transport transport = where->transport == YdRawInterface::Transport::Tcp ? Transport::Tcp : Transport::Udp;
    return Place{transport, address, where->port};
}

GatewayDevice::GatewayDevice(const Place& place, const char* lines)
    : transport_(place.transport), address_(place.address), port_(place.port), lines_(lines)
{
}

GatewayDevice::~GatewayDevice() = default;

bool GatewayDevice::Carried(const QCanBusFrame& frame)
{
    const qsizetype length = frame.payload().size();
    if (!frame.hasExtendedFrameFormat() || frame.frameType() != QCanBusFrame::DataFrame ||
        frame.hasFlexibleDataRateFormat() || length == 0 || length > 8) {
        LeaveOut();
        return false;
    }
    return true;
}

bool GatewayDevice::Ready()
{
    if (state() == ConnectedState)
        return true;
    setError(QStringLiteral("no reader yet"), WriteError);
    return false;
}

bool GatewayDevice::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    if (!Carried(frame))
        return true;
    const QByteArray payload = frame.payload();
    RawFrame raw;
    raw.timeOfDayMs = TimeOfDayUtcMs();
    raw.id = frame.frameId();
    raw.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), raw.data.begin());
    const RawLineText text = RawLine(raw);
    const std::string_view line = text.View();
    SendLine(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    return true;
}

bool GatewayDevice::open()
{
    switch (transport_) {
    case Transport::Tcp:
        return OpenTcp();
    case Transport::Udp:
        return OpenUdp();
    case Transport::Pty:
        return OpenPty();
    }
    return false;
}

bool GatewayDevice::OpenTcp()
{
    if (!server_.listen(address_, port_)) {
        setError(server_.errorString(), ConnectionError);
        return false;
    }
    connect(&server_, &QTcpServer::newConnection, this, &GatewayDevice::OnClient);
    std::fprintf(stderr, "veille-bus-sim: gateway serving %s on %s port %u; the run starts with its first client\n",
                 lines_, qPrintable(address_.toString()), port_);
    return true;
}

bool GatewayDevice::OpenUdp()
{
    std::fprintf(stderr, "veille-bus-sim: gateway sending %s in datagrams to %s port %u; start their reader first\n",
                 lines_, qPrintable(address_.toString()), port_);
    QTimer::singleShot(0, this, [this] { setState(ConnectedState); });
    return true;
}

// Raw, as a USB gateway's line is. What is written while no reader has it open waits for the next.
bool GatewayDevice::OpenPty()
{
    QString error;
    if (!pty_.Open(error)) {
        setError(error, ConnectionError);
        return false;
    }
    connect(&pty_, &PseudoTerminal::Readable, this, &GatewayDevice::OnPtyReadable, Qt::UniqueConnection);
    std::printf("veille-bus-sim: %s on %s\n", DeviceName(), qPrintable(pty_.Path()));
    std::fflush(stdout);
    return true;
}

void GatewayDevice::OnClient()
{
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        client->setParent(this);
        clients_.push_back(client);
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            std::erase(clients_, client);
            client->deleteLater();
            if (clients_.empty() && state() == ClosingState)
                setState(UnconnectedState);
        });
    }
    if (state() == ConnectingState)
        setState(ConnectedState);
}

void GatewayDevice::OnPtyReadable()
{
    char bytes[MaxPtyInput];
    const ssize_t got = ::read(pty_.Fd(), bytes, sizeof bytes);
    if (got <= 0)
        return;
    ptyInput_.append(bytes, got);
    qsizetype end = 0;
    while ((end = ptyInput_.indexOf('\n')) >= 0) {
        QByteArray command = ptyInput_.left(end);
        ptyInput_.remove(0, end + 1);
        if (command.endsWith('\r'))
            command.chop(1);
        if (command == RawModeCommand && state() == ConnectingState)
            setState(ConnectedState);
    }
    if (ptyInput_.size() > MaxPtyInput)
        ptyInput_.clear();
}

void GatewayDevice::SendLine(QByteArrayView line)
{
    switch (transport_) {
    case Transport::Tcp:
        for (QTcpSocket* client : clients_) {
            if (client->bytesToWrite() > MaxClientBacklog)
                ++missed_;
            else
                client->write(line.data(), line.size());
        }
        return;
    case Transport::Udp:
        if (datagram_.size() + line.size() > MaxDatagram)
            FlushDatagram();
        if (datagram_.isEmpty())
            QTimer::singleShot(0, this, &GatewayDevice::FlushDatagram);
        datagram_.append(line);
        return;
    case Transport::Pty:
        if (::write(pty_.Fd(), line.data(), static_cast<size_t>(line.size())) != line.size())
            ++missed_;
        return;
    }
}

// A datagram to a port where nothing listens is lost, as a gateway's are: never an error.
void GatewayDevice::FlushDatagram()
{
    if (datagram_.isEmpty())
        return;
    if (udp_.writeDatagram(datagram_, address_, port_) != datagram_.size())
        missed_ += static_cast<uint64_t>(datagram_.count('\n'));
    datagram_.clear();
}

void GatewayDevice::close()
{
    switch (transport_) {
    case Transport::Tcp:
        server_.close();
        // Each client is let go once it has been handed every line written before.
        for (QTcpSocket* client : std::vector(clients_))
            client->disconnectFromHost();
        if (clients_.empty())
            setState(UnconnectedState);
        return;
    case Transport::Udp:
        FlushDatagram();
        udp_.close();
        setState(UnconnectedState);
        return;
    case Transport::Pty:
        ClosePty();
        return;
    }
}

// Once the reader has taken every line (PseudoTerminal::ReadOutByHost).
void GatewayDevice::ClosePty()
{
    if (state() == ClosingState && !pty_.ReadOutByHost()) {
        QTimer::singleShot(PseudoTerminal::DrainCheck, this, &GatewayDevice::ClosePty);
        return;
    }
    pty_.Close();
    setState(UnconnectedState);
}
