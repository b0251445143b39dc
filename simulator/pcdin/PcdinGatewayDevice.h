// The simulator as a SeaSmart gateway that passes the bus's messages on as $PCDIN sentences
// (PcdinSentence.h), as the driver's pcdin channel reads them: on TCP, in UDP datagrams or on a
// pseudo-terminal, among sentences of its own (SentenceGatewayDevice.h).
//
// A gateway joins a fast packet's frames into its message itself (MessageJoiner.h); the
// transport protocol's frames, like 11-bit and remote ones, are left out and counted.
#pragma once

#include "MessageJoiner.h"
#include "SentenceGatewayDevice.h"

#include <memory>

class PcdinGatewayDevice : public SentenceGatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that names none of the three.
    static std::unique_ptr<PcdinGatewayDevice> Create(const QString& interface);

    const char* LeftOutKinds() const override { return "11-bit, remote or transport protocol's"; }

protected:
    const char* DeviceName() const override { return "SeaSmart gateway"; }
    std::optional<std::string> SentenceOf(const QCanBusFrame& frame) override;

private:
    explicit PcdinGatewayDevice(const Place& place) : SentenceGatewayDevice(place, "$PCDIN sentences", "SS01") {}

    MessageJoiner joiner_;
};
