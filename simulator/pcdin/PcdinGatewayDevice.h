// The simulator as a SeaSmart gateway that passes the bus's messages on as $PCDIN sentences
// (PcdinSentence.h), among sentences of its own, as the driver's pcdin channel reads them:
//
//   tcp://ADDRESS:PORT   serves them on that address and port to every client; connected once
//                        the first client has come
//   udp://HOST:PORT      sends them in datagrams to HOST:PORT
//   pty                  a pseudo-terminal that behaves as a USB gateway sending unasked: its
//                        device's name on standard output, the sentences once the reader has
//                        opened it and thrown away what it held before
//
// A gateway joins a fast packet's frames into its message itself (MessageJoiner.h); the
// transport protocol's frames, like 11-bit and remote ones, are left out and counted. A time
// sentence ($GPZDA) comes now and then, and some messages inside a TAG block.
#pragma once

#include "GatewayDevice.h"
#include "MessageJoiner.h"

#include <cstdint>
#include <memory>

class PcdinGatewayDevice : public GatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names none of the three.
    static std::unique_ptr<PcdinGatewayDevice> Create(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;
    const char* LeftOutKinds() const override { return "11-bit, remote or transport protocol's"; }

protected:
    const char* DeviceName() const override { return "SeaSmart gateway"; }
    bool open() override;
    void OnPtyReadable() override;

private:
    explicit PcdinGatewayDevice(const Place& place) : GatewayDevice(place, "$PCDIN sentences") {}

    MessageJoiner joiner_;
    uint64_t sent_ = 0;
};
