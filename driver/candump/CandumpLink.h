// A link to a server of candump lines over TCP (CandumpLine.h): an NMEA 2000 gateway's candump
// server, or a `candump -L can0` piped to a socket on the computer that holds the adapter. Its
// interface is tcp://HOST[:PORT], PORT 2599 when left out; HOST a name or an address, an IPv6
// address in brackets. It is reached, read and sought again as every gateway is
// (GatewayLink.h), and moves every exact line into the receive queue.
#pragma once

#include "CandumpLine.h"
#include "GatewayLink.h"

#include <string_view>

// The port of SensESP's candump server, which canboatjs's clients of such servers take too.
inline constexpr uint16_t DefaultCandumpPort = 2599;

class CandumpLink : public GatewayLink {
public:
    explicit CandumpLink(ReceiveQueue& queue)
        : GatewayLink(queue, "candump", "candump server", MaxCandumpLineLength)
    {
    }
    ~CandumpLink() override { Close(); }

    // What CAN_Init returns for a candump channel (PcanUsb.h); each failure is said in one line on
    // standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    void TakeLine(std::string_view line) override;

    bool standardOnly_ = false;  // the thread's, once open
};
