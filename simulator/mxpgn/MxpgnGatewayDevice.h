// The simulator as a ShipModul MiniPlex-3-N2K that passes the bus's frames on as $MXPGN sentences
// (MxpgnSentence.h), among sentences of its own, as the driver's mxpgn channel reads them:
//
//   tcp://ADDRESS:PORT   serves them on that address and port to every client, as the
//                        MiniPlex-3E and -3Wi do; connected once the first client has come
//   udp://HOST:PORT      sends them in datagrams to HOST:PORT
//   pty                  a pseudo-terminal that behaves as the MiniPlex-3USB: its device's name
//                        on standard output, the sentences once the reader has opened it and
//                        thrown away what it held before
//
// As a real MiniPlex's stream, it is not frames alone: a time sentence ($GPZDA) now and then, and
// some frames inside a TAG block that names the MiniPlex and the time, so that a reader shows
// only the frames. Frames a MiniPlex does not carry (11-bit, remote) are left out and counted.
#pragma once

#include "GatewayDevice.h"

#include <cstdint>
#include <memory>

class MxpgnGatewayDevice : public GatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names none of the three.
    static std::unique_ptr<MxpgnGatewayDevice> Create(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;

protected:
    const char* DeviceName() const override { return "MiniPlex"; }
    bool open() override;
    void OnPtyReadable() override;

private:
    explicit MxpgnGatewayDevice(const Place& place) : GatewayDevice(place, "$MXPGN sentences") {}

    uint64_t sent_ = 0;
};
