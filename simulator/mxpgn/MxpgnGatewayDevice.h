// The simulator as a ShipModul MiniPlex-3-N2K that passes the bus's frames on as $MXPGN sentences
// (MxpgnSentence.h), as the driver's mxpgn channel reads them: on TCP as the MiniPlex-3E and -3Wi
// serve them, in UDP datagrams, or on a pseudo-terminal as the MiniPlex-3USB, among sentences of
// its own (SentenceGatewayDevice.h). Frames a MiniPlex does not carry (11-bit, remote) are left
// out and counted.
#pragma once

#include "SentenceGatewayDevice.h"

#include <memory>

class MxpgnGatewayDevice : public SentenceGatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names none of the three.
    static std::unique_ptr<MxpgnGatewayDevice> Create(const QString& interface);

protected:
    const char* DeviceName() const override { return "MiniPlex"; }
    std::optional<std::string> SentenceOf(const QCanBusFrame& frame) override;

private:
    explicit MxpgnGatewayDevice(const Place& place) : SentenceGatewayDevice(place, "$MXPGN sentences", "MX01") {}
};
