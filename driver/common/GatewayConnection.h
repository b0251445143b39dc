// Reaching a gateway over the network within a bounded time: its name resolved, its TCP server
// connected to, or a UDP port bound to receive its datagrams. What fails says why, so that the
// link can say it in the user's terms.
#pragma once

#include "FileDescriptor.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>

// A socket address of either family.
struct GatewayAddress {
    sockaddr_storage address{};
    socklen_t size = 0;

    int Family() const { return address.ss_family; }
    // The same host, whatever the port.
    bool SameHost(const sockaddr_storage& other) const;
};

struct Reaching {
    enum class Outcome {
        Done,
        NotFound,     // the name service knows no such host
        NoAnswer,     // no answer within the time given
        Refused,      // nothing listens on that port
        Unreachable,  // no route to it, or another error of the network: `error`
        PortInUse,    // another program holds the port
        Resources,    // the system gave no socket
    };
    Outcome outcome = Outcome::Done;
    int error = 0;       // the errno, where one says more
    std::string detail;  // the name service's own words, for NotFound
};

// The first address of `host` for `port`, within `timeout`. A name service that has not answered
// by then is left to finish on its own.
Reaching ResolveGateway(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                        GatewayAddress& resolved);

// A non-blocking TCP socket connected to `to` within `timeout`, given up early once `stop` (a
// descriptor, -1 for none) is readable.
Reaching ConnectGateway(const GatewayAddress& to, std::chrono::milliseconds timeout, int stop, UniqueFd& socket);

// A non-blocking UDP socket bound to `port` of every address of this machine, of `family`
// (AF_INET6 takes IPv4 senders too), its drop count (SO_RXQ_OVFL) on and its receive buffer
// of `receiveBuffer` bytes where the system allows it.
Reaching BindGatewayPort(int family, uint16_t port, int receiveBuffer, UniqueFd& socket);
