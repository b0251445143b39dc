// The simulator as a socketcand server (SocketcandMessage.h), as a QCanBusDevice on the
// simulator's event loop. Its interface, as the driver's socketcand channel names it,
// tcp://ADDRESS[:PORT]/BUS: it serves on that address and port, greets each client, opens BUS
// alone for it and, once the client has asked for raw mode, sends it every frame; connected a
// moment after the first client is in raw mode. Every second its beacon goes to port 42000 of the broadcast
// address of ADDRESS's network, as socketcand's does. Each frame bears the time at which it is
// sent; classic data frames of either kind are served, others left out, as socketcand's raw
// mode leaves remote requests out.
#pragma once

#include "SocketcandMessage.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <vector>

class SocketcandServerDevice : public QCanBusDevice {
    Q_OBJECT

public:
    // As a gateway lets go of a client that reads too slowly: a second of a full bus and more.
    static constexpr qint64 MaxClientBacklog = 1 << 20;

    // Nothing for an interface that names no address, port and bus.
    static std::unique_ptr<SocketcandServerDevice> Create(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Frames that socketcand's raw mode does not send, left out; frames that did not reach a
    // client too slow to take them.
    uint64_t LeftOutFrames() const { return leftOut_; }
    uint64_t MissedFrames() const { return missed_; }

protected:
    bool open() override;
    void close() override;

private:
    enum class Step { NoBus, Bus, Raw };
    struct Client {
        QTcpSocket* socket;  // a child of the device
        Step step = Step::NoBus;
        QByteArray heard;    // of a request not yet ended
    };

    SocketcandServerDevice(const QHostAddress& address, uint16_t port, const QString& bus)
        : address_(address), port_(port), bus_(bus)
    {
    }
    void OnClient();
    void OnReadable(QTcpSocket* socket);
    // The answer to `request` (from its '<', with its '>') at the client's step, which it moves on.
    QByteArray Answer(Client& client, QByteArrayView request);
    void SendBeacon();
    QHostAddress BroadcastAddress() const;

    const QHostAddress address_;
    const uint16_t port_;
    const QString bus_;
    QTcpServer server_;
    std::vector<Client> clients_;
    QUdpSocket beacon_;
    QTimer beaconTimer_;
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
