// The simulator as an Actisense gateway on a pseudo-terminal (ActisenseFrame.h), as a QCanBusDevice
// on the simulator's event loop: its device's name on standard output, then nothing until the
// reader tells it to pass every PGN (operating mode 2) or, where it has CAN Direct, the bus's
// frames (mode 5), which it acknowledges as the gateway does; it answers every operating mode it
// has, and refuses others. Its form (ActisenseEncoder.h) says which gateway it is:
//
//   BST-93   an NGT-1, without CAN Direct: each message in mode 2 as 0x93
//   BST-D0   an NGX-1 of a firmware without CAN Direct: each message in mode 2 as 0xD0
//   BST-95   an NGX-1 with CAN Direct: each frame in mode 5 as 0x95, each message in mode 2 as 0xD0
//
// each stamped with the gateway's clock; what the form leaves out (11-bit and remote frames) is
// counted. A log of the gateway's own frames is passed on as it is (SendFrameBytes).
#pragma once

#include "ActisenseEncoder.h"
#include "ActisenseFrame.h"
#include "PseudoTerminal.h"

#include <QCanBusDevice>
#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <span>

class ActisenseGatewayDevice : public QCanBusDevice {
    Q_OBJECT

public:
    explicit ActisenseGatewayDevice(ActisenseForm form = ActisenseForm::Bst93);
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

    const ActisenseForm form_;
    ActisenseEncoder encoder_;  // in the form of the mode the reader asked for
    PseudoTerminal pty_;
    ActisenseReader commands_;
    QElapsedTimer clock_;
    QByteArray backlog_;
    QTimer flush_;
    uint8_t sequence_ = 0;
    uint64_t leftOut_ = 0;
    uint64_t missed_ = 0;
};
