// The simulator as a server of candump lines (CandumpLine.h), served as the RAW gateway serves
// its own (GatewayDevice.h): its interface tcp://ADDRESS[:PORT], as the driver's candump channel
// names it, serves the lines on that address and port to every client, as `candump -L` piped to a
// socket or a gateway's candump server does; connected once the first client has come. Each line
// bears the time at which it is sent and the interface can0; classic frames of either kind and
// remote requests are served, others left out and counted.
#pragma once

#include "GatewayDevice.h"

#include <memory>

class CandumpServerDevice : public GatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names no address and port.
    static std::unique_ptr<CandumpServerDevice> Create(const QString& interface);

    bool writeFrame(const QCanBusFrame& frame) override;
    const char* LeftOutKinds() const override { return "CAN FD or error frames, which a classic bus does not carry"; }

private:
    explicit CandumpServerDevice(const Place& place) : GatewayDevice(place, "candump lines") {}
};
