// A link to a ShipModul MiniPlex that writes the bus's frames as $MXPGN sentences
// (MxpgnSentence.h) among its other NMEA 0183 sentences: a client of its TCP server, a receiver
// of its UDP datagrams, or the reader of its serial device, reached as every gateway is
// (GatewayLink.h), greeted with nothing. It moves every received frame's sentence into the
// receive queue.
#pragma once

#include "GatewayLink.h"
#include "MxpgnSentence.h"

#include <string_view>

class MxpgnLink : public GatewayLink {
public:
    explicit MxpgnLink(ReceiveQueue& queue) : GatewayLink(queue, "mxpgn", "TCP server", MaxMxpgnLineLength) {}
    ~MxpgnLink() override { Close(); }

    // What CAN_Init returns for an mxpgn channel (PcanUsb.h); each failure is said in one line on
    // standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    void TakeLine(std::string_view line) override;
};
