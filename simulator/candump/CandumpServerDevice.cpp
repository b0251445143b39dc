#include "CandumpServerDevice.h"

#include "CandumpLine.h"
#include "CandumpLink.h"
#include "YdRawInterface.h"

#include <QCanBusFrame>
#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::string_view ServedInterface = "can0";

}  // namespace

std::unique_ptr<CandumpServerDevice> CandumpServerDevice::Create(const QString& interface)
{
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface.toStdString(), DefaultCandumpPort);
    if (!where || where->transport != YdRawInterface::Transport::Tcp)
        return nullptr;
    const QHostAddress address(QString::fromStdString(where->host));
    if (address.isNull())
        return nullptr;
    return std::unique_ptr<CandumpServerDevice>(new CandumpServerDevice(address, where->port));
}

CandumpServerDevice::CandumpServerDevice(QHostAddress address, uint16_t port)
    : address_(std::move(address)), port_(port)
{
}

bool CandumpServerDevice::writeFrame(const QCanBusFrame& frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("no client yet"), WriteError);
        return false;
    }
    const QByteArray payload = frame.payload();
    const bool remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame;
    if ((!remote && frame.frameType() != QCanBusFrame::DataFrame) || frame.hasFlexibleDataRateFormat() ||
        payload.size() > 8) {
        ++leftOut_;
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
    for (QTcpSocket* client : clients_) {
        if (client->bytesToWrite() > MaxClientBacklog)
            ++missed_;
        else
            client->write(view.data(), static_cast<qint64>(view.size()));
    }
    return true;
}

bool CandumpServerDevice::open()
{
    if (!server_.listen(address_, port_)) {
        setError(server_.errorString(), ConnectionError);
        return false;
    }
    connect(&server_, &QTcpServer::newConnection, this, &CandumpServerDevice::OnClient, Qt::UniqueConnection);
    std::fprintf(stderr, "veille-bus-sim: serving candump lines on %s port %u; the run starts with its first client\n",
                 qPrintable(address_.toString()), port_);
    return true;
}

void CandumpServerDevice::OnClient()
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

// Each client is let go once it has been handed every line written before.
void CandumpServerDevice::close()
{
    server_.close();
    for (QTcpSocket* client : std::vector(clients_))
        client->disconnectFromHost();
    if (clients_.empty())
        setState(UnconnectedState);
}
