// Where a gateway's RAW lines come from, as the interface of a ydraw channel names it:
//
//   tcp://HOST[:PORT]     a client of the gateway's TCP server; PORT 1457 when left out
//   udp://[ADDRESS]:PORT  datagrams received on this machine's PORT, from ADDRESS only when given
//   /dev/...              the USB gateway's serial device
//
// HOST and ADDRESS are names or addresses; an IPv6 address goes in brackets ([fe80::1]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// canboat's default for a gateway's RAW server.
inline constexpr uint16_t DefaultGatewayPort = 1457;

struct YdRawInterface {
    enum class Transport { Tcp, Udp, Serial };

    Transport transport = Transport::Tcp;
    std::string host;    // tcp: the gateway; udp: the one sender taken, empty for any
    uint16_t port = 0;   // tcp, udp
    std::string device;  // serial

    bool operator==(const YdRawInterface&) const = default;
};

// Nothing for an interface that names no gateway. A TCP server named without its port is on
// `defaultTcpPort`, which other links' gateways have their own of; without one, as for gateways
// whose port nobody agrees on, the port must be given.
std::optional<YdRawInterface> ParseYdRawInterface(std::string_view interface,
                                                  std::optional<uint16_t> defaultTcpPort = DefaultGatewayPort);
