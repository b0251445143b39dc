// A link to a message gateway that writes whole NMEA 2000 messages as N2K ASCII lines
// (N2kAsciiLine.h): a client of its TCP server or a receiver of its UDP datagrams, reached as
// every gateway is (GatewayLink.h), greeted with nothing. Each exact line becomes the frames the bus carried for its message.
#pragma once

#include "GatewayLink.h"
#include "MessageFrames.h"
#include "N2kAsciiLine.h"

#include <string_view>

class N2kAsciiLink : public GatewayLink {
public:
    explicit N2kAsciiLink(ReceiveQueue& queue)
        : GatewayLink(queue, "n2kascii", "N2K ASCII server", MaxN2kAsciiLineLength)
    {
    }
    ~N2kAsciiLink() override { Close(); }

    // What CAN_Init returns for an n2kascii channel (PcanUsb.h); each failure is said in one line
    // on standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    void TakeLine(std::string_view line) override;

    // The thread's own.
    N2kAsciiLine line_;
    MessageFrames frames_;
};
