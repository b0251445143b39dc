// The simulator as an NMEA 2000 gateway in RAW mode (YdRawLine.h), as a QCanBusDevice on the
// simulator's event loop; its interface, as the driver's ydraw channel names it:
//
//   tcp://ADDRESS:PORT   serves the lines on that address and port to every client, as a
//                        gateway's RAW server does; connected once the first client has come
//   udp://HOST:PORT      sends them in datagrams to HOST:PORT, the lines of one moment together
//   pty                  a pseudo-terminal that behaves as the USB gateway: its device's name
//                        on standard output, the lines once the reader has asked for RAW mode
//
// A gateway carries 29-bit data frames only: other frames are left out and counted. Each line
// bears the time of day, UTC, at which it is sent.
#pragma once

#include "PseudoTerminal.h"
#include "YdRawInterface.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>
#include <optional>
#include <vector>

class GatewayDevice : public QCanBusDevice {
    Q_OBJECT

public:
    // What a client may have waiting in its socket's buffer before its lines are left out: as a
    // gateway does for a client that reads too slowly, a second of a full bus and more.
    static constexpr qint64 MaxClientBacklog = 1 << 20;

    // Nothing for an interface that names none of the three.
    static std::unique_ptr<GatewayDevice> Create(const QString& interface);
    ~GatewayDevice() override;

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Frames that a gateway does not carry (those LeftOutKinds names), left out.
    uint64_t LeftOutFrames() const { return leftOut_; }
    virtual const char* LeftOutKinds() const { return "11-bit or remote"; }
    // Lines that did not reach a client too slow to take them, or the reader.
    uint64_t MissedLines() const { return missed_; }
    // Whether a run may wait for its first client without end.
    bool WaitsForClient() const { return transport_ != Transport::Udp; }

protected:
    enum class Transport { Tcp, Udp, Pty };
    struct Place {
        Transport transport;
        QHostAddress address;
        uint16_t port;
    };

    // `lines` names what it serves, in the line that says where.
    GatewayDevice(const Place& place, const char* lines);
    // The place of a tcp:// or udp:// interface, a TCP server named without its port on
    // `defaultTcpPort`; nothing for any other.
    static std::optional<Place> NetworkPlace(const QString& interface, uint16_t defaultTcpPort = DefaultGatewayPort);

    bool open() override;
    void close() override;
    // Whether lines can be sent: a WriteError where no reader has come yet.
    bool Ready();
    // Whether `frame` is one that a gateway carries; counted as left out where it is not.
    bool Carried(const QCanBusFrame& frame);
    // A frame that this gateway does not carry, counted.
    void LeaveOut() { ++leftOut_; }
    // One line, with its end, to every reader.
    void SendLine(QByteArrayView line);

    // What a gateway of another kind may change: what its pseudo-terminal is called, and how its
    // reader there tells that it is there.
    virtual const char* DeviceName() const { return "USB gateway"; }
    virtual void OnPtyReadable();

    PseudoTerminal pty_;

private:
    bool OpenTcp();
    bool OpenUdp();
    bool OpenPty();
    void OnClient();
    void FlushDatagram();
    void ClosePty();

    const Transport transport_;
    const QHostAddress address_;
    const uint16_t port_;
    const char* lines_;
    QTcpServer server_;
    std::vector<QTcpSocket*> clients_;  // children of the device
    QUdpSocket udp_;
    QByteArray datagram_;  // the lines of this moment, not yet sent
    QByteArray ptyInput_;  // what the reader wrote, up to its mode switch
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
