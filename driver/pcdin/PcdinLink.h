// A link to a gateway that writes the bus's messages as SeaSmart.Net's $PCDIN sentences
// (PcdinSentence.h) among its other NMEA 0183 sentences: a client of its TCP server, a receiver of
// its UDP datagrams, or the reader of its serial device, reached as every gateway is
// (GatewayLink.h), greeted with nothing, with the forms of an mxpgn channel's interface (MxpgnInterface.h): nobody
// agrees on a port. It moves the frames the bus carried for each message into the receive queue.
#pragma once

#include "GatewayLink.h"
#include "MessageFrames.h"
#include "PcdinSentence.h"

#include <string_view>

class PcdinLink : public GatewayLink {
public:
    explicit PcdinLink(ReceiveQueue& queue) : GatewayLink(queue, "pcdin", "TCP server", MaxPcdinLineLength) {}
    ~PcdinLink() override { Close(); }

    // What CAN_Init returns for a pcdin channel (PcanUsb.h); each failure is said in one line on
    // standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    void TakeLine(std::string_view line) override;

    // The thread's own.
    PcdinMessage message_;
    MessageFrames splitter_;
};
