// The simulator as a message gateway writing N2K ASCII lines (N2kAsciiLine.h), served as the
// RAW gateway serves its own (GatewayDevice.h); its interface, as the driver's n2kascii channel
// names it:
//
//   tcp://ADDRESS:PORT   serves the lines on that address and port to every client
//   udp://HOST:PORT      sends them in datagrams to HOST:PORT
//
// A gateway hands on whole messages: a single frame is its own message, and the frames of a
// fast-packet PGN are joined into theirs, sent once the last has come. Each line bears the time
// of day, UTC, at which it is sent.
#pragma once

#include "GatewayDevice.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <optional>

class N2kAsciiGateway : public GatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names neither.
    static std::unique_ptr<N2kAsciiGateway> Create(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;

private:
    explicit N2kAsciiGateway(const Place& place) : GatewayDevice(place, "N2K ASCII lines") {}

    // A fast-packet message being joined, by identifier.
    struct Joining {
        uint8_t sequence = 0;
        uint8_t next = 0;  // the frame number awaited
        size_t length = 0;
        QByteArray payload;
    };

    // The whole payload once `data` completes its message, otherwise nothing.
    std::optional<QByteArray> Join(uint32_t id, const QByteArray& data);
    void SendMessage(uint32_t id, const QByteArray& payload);

    std::map<uint32_t, Joining> joining_;
};
