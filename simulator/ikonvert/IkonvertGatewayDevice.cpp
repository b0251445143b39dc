#include "IkonvertGatewayDevice.h"

#include "IkonvertLine.h"
#include "YdRawInterface.h"

#include <QCanBusFrame>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr QByteArrayView CommandPrefix = "$PDGY,";
constexpr QByteArrayView Offline = "N2NET_OFFLINE";
constexpr QByteArrayView NetworkMode = "N2NET_MODE,15";
constexpr QByteArrayView PassEveryPgn = "N2NET_INIT,ALL";
// Enough of what a reader writes to find its longest command in.
constexpr qsizetype MaxInput = 256;

}  // namespace

std::unique_ptr<IkonvertGatewayDevice> IkonvertGatewayDevice::Create(const QString& interface)
{
    if (interface == QLatin1String("pty"))
        return std::unique_ptr<IkonvertGatewayDevice>(new IkonvertGatewayDevice({}, 0));
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface.toStdString());
    if (!where || where->transport != YdRawInterface::Transport::Tcp)
        return nullptr;
    const QHostAddress address(QString::fromStdString(where->host));
    if (address.isNull())
        return nullptr;
    return std::unique_ptr<IkonvertGatewayDevice>(new IkonvertGatewayDevice(address, where->port));
}

IkonvertGatewayDevice::~IkonvertGatewayDevice() = default;

bool IkonvertGatewayDevice::open()
{
    clock_.start();
    if (Tcp()) {
        if (!server_.listen(address_, port_)) {
            setError(server_.errorString(), ConnectionError);
            return false;
        }
        connect(&server_, &QTcpServer::newConnection, this, &IkonvertGatewayDevice::OnClient, Qt::UniqueConnection);
        std::fprintf(stderr, "veille-bus-sim: NavLink2 serving on %s port %u; the run starts once a client has put it on the bus\n",
                     qPrintable(address_.toString()), port_);
        return true;
    }
    QString error;
    if (!pty_.Open(error)) {
        setError(error, ConnectionError);
        return false;
    }
    readers_.push_back(std::make_unique<Reader>());
    connect(&pty_, &PseudoTerminal::Readable, this, [this] {
        char bytes[MaxInput];
        const ssize_t got = ::read(pty_.Fd(), bytes, sizeof bytes);
        if (got > 0)
            Read(*readers_.front(), QByteArrayView(bytes, got));
    });
    std::printf("veille-bus-sim: iKonvert on %s\n", qPrintable(pty_.Path()));
    std::fflush(stdout);
    return true;
}

void IkonvertGatewayDevice::OnClient()
{
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        client->setParent(this);
        Reader* reader = readers_.emplace_back(std::make_unique<Reader>()).get();
        reader->client = client;
        connect(client, &QTcpSocket::readyRead, this, [this, reader] { Read(*reader, reader->client->readAll()); });
        connect(client, &QTcpSocket::disconnected, this, [this, reader] {
            reader->client->deleteLater();
            std::erase_if(readers_, [reader](const std::unique_ptr<Reader>& each) { return each.get() == reader; });
            if (readers_.empty() && state() == ClosingState)
                setState(UnconnectedState);
        });
    }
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
        const IkonvertLineText text = IkonvertLine(*joined, static_cast<uint32_t>(clock_.elapsed() % 1000000000));
        const QByteArrayView line(text.View().data(), static_cast<qsizetype>(text.View().size()));
        for (const std::unique_ptr<Reader>& reader : readers_) {
            if (reader->onBus)
                Send(*reader, line);
        }
    }
    return true;
}

void IkonvertGatewayDevice::Read(Reader& reader, QByteArrayView bytes)
{
    reader.input.append(bytes);
    for (qsizetype end; (end = reader.input.indexOf('\n')) >= 0; reader.input.remove(0, end + 1)) {
        QByteArray command = reader.input.left(end);
        if (command.endsWith('\r'))
            command.chop(1);
        if (command.startsWith(CommandPrefix))
            Answer(reader, QByteArrayView(command).sliced(CommandPrefix.size()));
    }
    if (reader.input.size() > MaxInput)
        reader.input.clear();
}

// As the gateway answers: the NavLink2 its name for N2NET_OFFLINE and the first word of
// N2NET_MODE; any command it lacks a NAK.
void IkonvertGatewayDevice::Answer(Reader& reader, QByteArrayView command)
{
    QByteArray answer;
    if (command == Offline)
        answer = Tcp() ? "$PDGY,TEXT,Digital_Yacht_Navlink2" : "$PDGY,ACK,N2NET_OFFLINE";
    else if (command == NetworkMode && Tcp())
        answer = "$PDGY,ACK,N2NET_MODE";
    else if (command == PassEveryPgn)
        answer = "$PDGY,ACK,N2NET_INIT,ALL";
    else
        answer = "$PDGY,NAK,5,Unknown command " + command.toByteArray();
    Send(reader, answer + "\r\n");
    if (command != PassEveryPgn)
        return;
    reader.onBus = true;
    if (state() == ConnectingState)
        setState(ConnectedState);
}

void IkonvertGatewayDevice::Send(Reader& reader, QByteArrayView bytes)
{
    if (reader.client != nullptr) {
        if (reader.client->write(bytes.data(), bytes.size()) != bytes.size())
            ++missed_;
    } else if (::write(pty_.Fd(), bytes.data(), static_cast<size_t>(bytes.size())) != bytes.size()) {
        ++missed_;
    }
}

void IkonvertGatewayDevice::close()
{
    if (Tcp()) {
        server_.close();
        // Each client is let go once it has been handed every line written before.
        std::vector<QTcpSocket*> clients;
        for (const std::unique_ptr<Reader>& reader : readers_)
            clients.push_back(reader->client);
        for (QTcpSocket* client : clients)
            client->disconnectFromHost();
        if (readers_.empty())
            setState(UnconnectedState);
        return;
    }
    CloseWhenRead();
}

// Once the reader has taken every line (PseudoTerminal::ReadOutByHost).
void IkonvertGatewayDevice::CloseWhenRead()
{
    if (!pty_.ReadOutByHost()) {
        QTimer::singleShot(PseudoTerminal::DrainCheck, this, &IkonvertGatewayDevice::CloseWhenRead);
        return;
    }
    pty_.Close();
    setState(UnconnectedState);
}
