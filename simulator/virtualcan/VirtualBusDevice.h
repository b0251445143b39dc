// The simulator's node on a virtual bus: the driver's own client of the line protocol, as a
// QCanBusDevice on the simulator's event loop. The simulator only sends; what the bus's other
// nodes send is read, checked and let go, and the lines that are not exactly a frame are counted.
#pragma once

#include "VirtualCanConnection.h"

#include <QCanBusDevice>
#include <QSocketNotifier>

#include <memory>
#include <optional>

class VirtualBusDevice : public QCanBusDevice {
    Q_OBJECT

public:
    // How long a write waits for the bus's server to take earlier frames before it fails.
    static constexpr std::chrono::milliseconds WriteTimeout{2000};

    explicit VirtualBusDevice(const VirtualCanAddress& address, QObject* parent = nullptr);
    ~VirtualBusDevice() override;

    bool writeFrame(const QCanBusFrame& frame) override;
    QString interpretErrorFrame(const QCanBusFrame&) override { return {}; }

    // Lines from the server that were not exactly a frame.
    uint64_t RefusedLines() const { return refusedLines_; }

protected:
    bool open() override;
    void close() override;

private:
    void OnReadable();
    void OnWritable();
    void Watch(int socket);
    void Drop();

    const VirtualCanAddress address_;
    std::optional<LineConnection> connection_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    uint64_t refusedLines_ = 0;
};
