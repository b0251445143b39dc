#include "SocketcandServerDevice.h"

#include "SocketcandBeacon.h"

#include <QCanBusFrame>
#include <QDateTime>
#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int BeaconPeriodMs = 1000;
// The first client's answer to raw mode goes out alone before the run's frames follow: python-can's
// client reads that answer by itself and takes it for none when frames came with it.
constexpr int FirstFramesDelayMs = 200;
// What a client may say before its request's '>' at most: socketcand's longest command is far
// shorter than this.
constexpr qsizetype MaxRequest = 256;

constexpr QByteArrayView Hello = "< hi >";
constexpr QByteArrayView Accepted = "< ok >";
constexpr QByteArrayView NoSuchBus = "< error could not open bus >";
constexpr QByteArrayView Unknown = "< error unknown command >";
constexpr QByteArrayView RawMode = "< rawmode >";
constexpr QByteArrayView Echo = "< echo >";

}  // namespace

std::unique_ptr<SocketcandServerDevice> SocketcandServerDevice::Create(const QString& interface)
{
    const std::optional<SocketcandPlace> place = ParseSocketcandPlace(interface.toStdString());
    if (!place)
        return nullptr;
    const QHostAddress address(QString::fromStdString(place->host));
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return nullptr;
    return std::unique_ptr<SocketcandServerDevice>(
        new SocketcandServerDevice(address, place->port, QString::fromStdString(place->bus)));
}

bool SocketcandServerDevice::open()
{
    if (!server_.listen(address_, port_)) {
        setError(server_.errorString(), ConnectionError);
        return false;
    }
    connect(&server_, &QTcpServer::newConnection, this, &SocketcandServerDevice::OnClient);
    connect(&beaconTimer_, &QTimer::timeout, this, &SocketcandServerDevice::SendBeacon, Qt::UniqueConnection);
    beaconTimer_.start(BeaconPeriodMs);
    SendBeacon();
    std::fprintf(stderr,
                 "veille-bus-sim: socketcand serving %s on %s port %u, its beacon on UDP port %u; the run starts "
                 "with its first client in raw mode\n",
                 qPrintable(bus_), qPrintable(address_.toString()), port_, SocketcandBeaconPort);
    return true;
}

void SocketcandServerDevice::close()
{
    beaconTimer_.stop();
    server_.close();
    for (Client& client : clients_)
        client.socket->disconnectFromHost();
    if (clients_.empty())
        setState(UnconnectedState);
}

bool SocketcandServerDevice::writeFrame(const QCanBusFrame& frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("no client in raw mode yet"), WriteError);
        return false;
    }
    const QByteArray payload = frame.payload();
    if (frame.frameType() != QCanBusFrame::DataFrame || frame.hasFlexibleDataRateFormat() || payload.size() > 8) {
        ++leftOut_;
        return true;
    }
    SocketcandFrame served;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    served.seconds = static_cast<uint64_t>(now / 1000);
    served.micros = static_cast<uint32_t>(now % 1000 * 1000);
    served.message.Id = frame.frameId();
    served.message.MsgType = frame.hasExtendedFrameFormat() ? MsgTypeExtended : MsgTypeStandard;
    served.message.Len = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), served.message.Data);
    const SocketcandFrameText text = SocketcandFrameMessage(served);
    for (const Client& client : clients_) {
        if (client.step != Step::Raw)
            continue;
        if (client.socket->bytesToWrite() > MaxClientBacklog)
            ++missed_;
        else
            client.socket->write(text.View().data(), static_cast<qint64>(text.View().size()));
    }
    return true;
}

void SocketcandServerDevice::OnClient()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        clients_.push_back({socket, Step::NoBus, {}});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const Client& client) { return client.socket == socket; });
            socket->deleteLater();
            if (clients_.empty() && state() == ClosingState)
                setState(UnconnectedState);
        });
        socket->write(Hello.data(), Hello.size());
    }
}

// Each request from its '<' to its '>', as socketcand reads them; what lies between is let go.
void SocketcandServerDevice::OnReadable(QTcpSocket* socket)
{
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [socket](const Client& client) { return client.socket == socket; });
    if (found == clients_.end())
        return;
    Client& client = *found;
    client.heard += socket->readAll();
    qsizetype end = 0;
    while ((end = client.heard.indexOf('>')) >= 0) {
        const QByteArray piece = client.heard.left(end + 1);
        client.heard.remove(0, end + 1);
        const qsizetype start = piece.lastIndexOf('<');
        if (start < 0)
            continue;
        const QByteArray answer = Answer(client, QByteArrayView(piece).sliced(start));
        socket->write(answer);
        socket->flush();
        if (answer == NoSuchBus) {
            socket->disconnectFromHost();  // as socketcand hangs up on a bus it does not serve
            return;
        }
        if (client.step == Step::Raw && state() == ConnectingState)
            QTimer::singleShot(FirstFramesDelayMs, this, [this] {
                if (state() == ConnectingState)
                    setState(ConnectedState);
            });
    }
    if (client.heard.size() > MaxRequest)
        client.heard.clear();
}

QByteArray SocketcandServerDevice::Answer(Client& client, QByteArrayView request)
{
    if (request == Echo)
        return request.toByteArray();
    switch (client.step) {
    case Step::NoBus: {
        const QByteArrayView opening = "< open ";
        const QByteArrayView closing = " >";
        if (!request.startsWith(opening))
            return Unknown.toByteArray();
        if (request.size() < opening.size() + closing.size() || !request.endsWith(closing) ||
            request.sliced(opening.size(), request.size() - opening.size() - closing.size()) != bus_.toLatin1())
            return NoSuchBus.toByteArray();
        client.step = Step::Bus;
        return Accepted.toByteArray();
    }
    case Step::Bus:
        if (request != RawMode)
            return Unknown.toByteArray();
        client.step = Step::Raw;
        return Accepted.toByteArray();
    case Step::Raw:
        break;
    }
    return Unknown.toByteArray();
}

void SocketcandServerDevice::SendBeacon()
{
    const std::string beacon =
        SocketcandBeaconText(QHostInfo::localHostName().toStdString(), address_.toString().toStdString(),
                             server_.serverPort(), bus_.toStdString());
    beacon_.writeDatagram(beacon.data(), static_cast<qint64>(beacon.size()), BroadcastAddress(), SocketcandBeaconPort);
}

// As socketcand's: the served address with its network's host bits set; every network's where
// the address is none of this machine's.
QHostAddress SocketcandServerDevice::BroadcastAddress() const
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip() == address_)
                return QHostAddress(address_.toIPv4Address() | ~entry.netmask().toIPv4Address());
        }
    }
    return QHostAddress::Broadcast;
}
