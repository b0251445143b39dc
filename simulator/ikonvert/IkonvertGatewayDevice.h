// The simulator as a Digital Yacht gateway of NMEA 2000 messages (IkonvertLine.h), as a
// QCanBusDevice on the simulator's event loop; its interface, as the driver's ikonvert channel
// names it:
//
//   pty                  an iKonvert on a pseudo-terminal: its device's name on standard output
//   tcp://ADDRESS:PORT   a NavLink2 serving every client on that address and port
//
// As the gateway does, it writes a reader nothing but answers until the reader has put it on the
// bus ($PDGY,N2NET_INIT,ALL); the run starts with the first such reader. The bus's frames are
// joined into the messages it writes (MessageJoiner.h); frames it does not carry (11-bit,
// remote) are left out and counted.
#pragma once

#include "MessageJoiner.h"
#include "PseudoTerminal.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

class IkonvertGatewayDevice : public QCanBusDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names neither.
    static std::unique_ptr<IkonvertGatewayDevice> Create(const QString& interface);
    ~IkonvertGatewayDevice() override;

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Frames that a gateway does not carry: 11-bit or remote.
    uint64_t LeftOutFrames() const { return leftOut_; }
    // Lines a reader did not take.
    uint64_t MissedLines() const { return missed_; }

protected:
    bool open() override;
    void close() override;

private:
    // One reader: the pseudo-terminal's host, or a TCP client.
    struct Reader {
        QTcpSocket* client = nullptr;  // a child of the device; none for the pseudo-terminal
        QByteArray input;              // what it wrote, up to its next line end
        bool onBus = false;
    };

    IkonvertGatewayDevice(QHostAddress address, uint16_t port) : address_(std::move(address)), port_(port) {}

    bool Tcp() const { return port_ != 0; }
    void OnClient();
    void Read(Reader& reader, QByteArrayView bytes);
    void Answer(Reader& reader, QByteArrayView command);
    void Send(Reader& reader, QByteArrayView bytes);
    void CloseWhenRead();

    const QHostAddress address_;
    const uint16_t port_ = 0;
    PseudoTerminal pty_;
    QTcpServer server_;
    std::vector<std::unique_ptr<Reader>> readers_;
    MessageJoiner joiner_;
    QElapsedTimer clock_;
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
