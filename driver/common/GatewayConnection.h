// Reaching a gateway over the network within a bounded time: its name resolved, its TCP server
// connected to, or a UDP port bound to receive its datagrams. What fails says why, so that the
// link can say it in the user's terms.
#pragma once

#include "FileDescriptor.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A socket address of either family.
struct GatewayAddress {
    sockaddr_storage address{};
    socklen_t size = 0;

    int Family() const { return address.ss_family; }
    // The same host, whatever the port.
    bool SameHost(const sockaddr_storage& other) const;
};

// How long an address that does not answer is waited for before the next one is tried beside
// it, as browsers do: a gateway's name with an address that serves nothing costs that, not the
// whole wait.
inline constexpr std::chrono::milliseconds NextAttemptDelay{250};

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

// A gateway's name and the addresses that the name service gives it, asked again at each
// Resolve. A request still unanswered when a Resolve gives up is kept for the next one rather than
// asked again, and let go of with the resolver.
class GatewayResolver {
public:
    GatewayResolver(const std::string& host, uint16_t port);
    ~GatewayResolver();
    GatewayResolver(const GatewayResolver&) = delete;
    GatewayResolver& operator=(const GatewayResolver&) = delete;

    // Every address of the host for the port, in the name service's order of preference, within
    // `timeout`; given up early once `stop` (a descriptor, -1 for none) is readable.
    Reaching Resolve(std::chrono::milliseconds timeout, int stop, std::vector<GatewayAddress>& addresses);

private:
    struct Request;

    std::string host_;
    std::string service_;
    Request* pending_ = nullptr;  // the name service's, until it has answered
};

// A non-blocking TCP socket connected to one of `to` within `timeout`, given up early once `stop`
// (a descriptor, -1 for none) is readable. The addresses are tried in turn: one that has not
// answered within NextAttemptDelay has the next one tried beside it, and the first connection
// made is taken.
Reaching ConnectGateway(const std::vector<GatewayAddress>& to, std::chrono::milliseconds timeout, int stop,
                        UniqueFd& socket);

// A non-blocking UDP socket bound to `port` of every address of this machine, of `family`
// (AF_INET6 takes IPv4 senders too), its drop count (SO_RXQ_OVFL) on and its receive buffer
// of `receiveBuffer` bytes where the system allows it.
Reaching BindGatewayPort(int family, uint16_t port, int receiveBuffer, UniqueFd& socket);
