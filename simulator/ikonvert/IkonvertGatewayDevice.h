// The simulator as a Digital Yacht iKonvert on a pseudo-terminal (IkonvertLine.h), as a
// QCanBusDevice on the simulator's event loop: its device's name on standard output, then, as
// the gateway does, nothing but answers until the reader has put it on the bus
// ($PDGY,N2NET_INIT,ALL), when the run starts. The bus's frames are joined into the messages it
// writes (MessageJoiner.h); frames it does not carry (11-bit, remote) are left out and counted.
#pragma once

#include "MessageJoiner.h"
#include "PseudoTerminal.h"

#include <QByteArray>
#include <QCanBusDevice>
#include <QElapsedTimer>

class IkonvertGatewayDevice : public QCanBusDevice {
    Q_OBJECT

public:
    IkonvertGatewayDevice() = default;
    ~IkonvertGatewayDevice() override;

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Frames that a gateway does not carry: 11-bit or remote.
    uint64_t LeftOutFrames() const { return leftOut_; }
    // Lines the reader did not take.
    uint64_t MissedLines() const { return missed_; }

protected:
    bool open() override;
    void close() override;

private:
    void OnReadable();
    void Answer(QByteArrayView command);
    void Send(QByteArrayView bytes);
    void CloseWhenRead();

    PseudoTerminal pty_;
    QByteArray input_;  // what the reader wrote, up to its next line end
    MessageJoiner joiner_;
    QElapsedTimer clock_;
    int emptyChecks_ = 0;
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
