// The simulator's slcan adapter: a pseudo-terminal whose far end a host opens as a serial CAN
// adapter (the driver's slcan link, python-can, the kernel's slcand), as a QCanBusDevice on the
// simulator's event loop. It is connected, and the simulator starts sending, once the host has
// opened the adapter's channel; frames written while the channel is closed are not delivered,
// as on a real bus. Closing it waits, for at most CloseTimeout, until the host has read every
// frame, then closes the pseudo-terminal: to the host, the adapter is pulled out. Where the
// host's hold keeps an unprivileged simulator from seeing what it has read, a tenth of a second
// with nothing left to write stands for it.
#pragma once

#include "LineSplitter.h"
#include "PseudoTerminal.h"
#include "SlcanAdapter.h"

#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

class SlcanAdapterDevice : public QCanBusDevice {
    Q_OBJECT

public:
    // The host's longest command: s and the registers, or a frame to send.
    static constexpr size_t MaxCommandLength = 30;
    // What the adapter holds for a host that reads slowly; beyond it, frames are lost and F
    // reports a data overrun.
    static constexpr size_t OutputCapacity = 64 * 1024;
    // How long closing waits for the host to read what it was sent; a hang-up throws away what
    // the host has not read.
    static constexpr std::chrono::milliseconds CloseTimeout{2000};

    explicit SlcanAdapterDevice(const SlcanAdapterOptions& options, QObject* parent = nullptr);
    ~SlcanAdapterDevice() override;

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Frames the host was not given: written while its channel was closed, or lost.
    uint64_t UndeliveredFrames() const { return undelivered_; }

protected:
    bool open() override;
    void close() override;

private:
    void OnReadable();
    void OnWritable();
    void Flush();
    // Tells on standard output that the host opened or closed the adapter's channel, and how.
    void SayChannel() const;
    // Once the host has read everything, or CloseTimeout has passed.
    void CloseWhenRead();
    bool HostHasReadAll() const;

    SlcanAdapter adapter_;
    PseudoTerminal terminal_;
    std::unique_ptr<QSocketNotifier> writable_;
    LineSplitter commands_{MaxCommandLength, '\r', '\n'};
    std::string output_;
    QElapsedTimer clock_;
    QElapsedTimer closingSince_;
    int quietChecks_ = 0;
    uint64_t undelivered_ = 0;
};
