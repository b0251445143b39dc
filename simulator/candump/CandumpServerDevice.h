// The simulator as a server of candump lines (CandumpLine.h), as a QCanBusDevice on the
// simulator's event loop: its interface tcp://ADDRESS:PORT, as the driver's candump channel names
// it, serves the lines on that address and port to every client, as `candump -L` piped to a
// socket or a gateway's candump server does; connected once the first client has come. Each line
// bears the time at which it is sent and the interface can0; classic frames of either kind and
// remote requests are served, others left out and counted.
#pragma once

#include <QCanBusDevice>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

class CandumpServerDevice : public QCanBusDevice {
    Q_OBJECT

public:
    // What a client may have waiting in its socket's buffer before its lines are left out: a
    // second of a full bus and more.
    static constexpr qint64 MaxClientBacklog = 1 << 20;

    // Nothing for an interface that names no address and port.
    static std::unique_ptr<CandumpServerDevice> Create(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // CAN FD and error frames, which a classic bus does not carry, left out.
    uint64_t LeftOutFrames() const { return leftOut_; }
    // Lines that did not reach a client too slow to take them.
    uint64_t MissedLines() const { return missed_; }

protected:
    bool open() override;
    void close() override;

private:
    CandumpServerDevice(QHostAddress address, uint16_t port);

    void OnClient();

    const QHostAddress address_;
    const uint16_t port_;
    QTcpServer server_;
    std::vector<QTcpSocket*> clients_;  // children of the device
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
