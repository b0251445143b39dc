// The simulator as an Actisense NGT-1 on a pseudo-terminal (ActisenseFrame.h), as a QCanBusDevice
// on the simulator's event loop: its device's name on standard output, then nothing until the
// reader tells it to pass every PGN (operating mode 2), which it acknowledges as the gateway
// does; it answers every operating mode it has, and refuses others. Each frame written is passed
// on as the message it carries, stamped with the gateway's clock, the frames of a fast-packet
// PGN joined into theirs (MessageJoiner.h); 11-bit and remote frames are left out and counted.
// A log of the gateway's own frames is passed on as it is (SendFrameBytes).
#pragma once

#include "ActisenseFrame.h"
#include "MessageJoiner.h"
#include "PseudoTerminal.h"

#include <QCanBusDevice>
#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <span>

class ActisenseGatewayDevice : public QCanBusDevice {
    Q_OBJECT

public:
    ActisenseGatewayDevice();
    ~ActisenseGatewayDevice() override;

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Bytes of whole frames, passed on as they are once every PGN passes.
    void SendFrameBytes(std::span<const uint8_t> bytes);

    // What a reader too slow for it may leave waiting, a second of a full bus and more.
    static constexpr qsizetype MaxBacklog = 1 << 20;

    uint64_t LeftOutFrames() const { return leftOut_; }
    // Frames that did not reach a reader too slow to take them.
    uint64_t MissedFrames() const { return missed_; }
    // Whether bytes written wait for the reader to take them.
    bool Backlogged() const { return !backlog_.isEmpty(); }

protected:
    bool open() override;
    void close() override;

private:
    void OnReadable();
    void TakeCommand(const ActisenseFrame& frame);
    void Answer(uint8_t number, int32_t error, std::span<const uint8_t> data);
    void Send(std::span<const uint8_t> bytes);
    void Flush();
    void ClosePty();

    PseudoTerminal pty_;
    ActisenseReader commands_;
    MessageJoiner joiner_;
    QElapsedTimer clock_;
    QByteArray backlog_;
    QTimer flush_;
    uint8_t sequence_ = 0;
    int emptyChecks_ = 0;
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
