// A link to the TCP server of an Actisense gateway in its Actisense data mode (a W2K-1, a
// PRO-NDC-1E2K, an NGX-1 behind a bridge), reached as every gateway is (GatewayLink.h):
// the server sends the gateway's binary frames (ActisenseFrame.h) to each client unasked, 0x93 or
// 0xD0 messages or 0x95 frames as the gateway is set, and takes no command. Each is read as the
// serial link reads it (ActisenseTraffic.h); the server has no port of its own to fall back on.
#pragma once

#include "ActisenseFrame.h"
#include "ActisenseTraffic.h"
#include "GatewayLink.h"

class ActisenseTcpLink : public GatewayLink {
public:
    explicit ActisenseTcpLink(ReceiveQueue& queue) : GatewayLink(queue, "actisense", "data server", 0) {}
    ~ActisenseTcpLink() override { Close(); }

    // `interface` is "tcp://HOST:PORT"; each failure is said in one line on standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    void TakeLine(std::string_view) override {}
    void TakeBytes(std::span<const uint8_t> bytes) override;
    void TakeFrame(const ActisenseFrame& frame);

    ActisenseReader frames_;
    ActisenseTraffic traffic_;
};
