// A link to an NMEA 2000 gateway that writes the bus's frames as RAW text lines (YdRawLine.h):
// a client of its TCP server, a receiver of its UDP datagrams, or the reader of the USB
// gateway's serial device (GatewayLink.h), which is greeted with DTR and the command that makes it
// write RAW lines. It moves every exact line into the receive queue.
#pragma once

#include "GatewayLink.h"
#include "YdRawInterface.h"
#include "YdRawLine.h"

#include <string_view>

class YdRawLink : public GatewayLink {
public:
    explicit YdRawLink(ReceiveQueue& queue) : GatewayLink(queue, "ydraw", "RAW server", MaxRawLineLength) {}
    ~YdRawLink() override { Close(); }

    // What CAN_Init returns for a ydraw channel (PcanUsb.h); each failure is said in one line on
    // standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    Greeting Greet(int stream, int stop) override;
    void TakeLine(std::string_view line) override;
};
