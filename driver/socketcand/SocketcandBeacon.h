// socketcand's beacon: the UDP datagram that each server sends to the broadcast address of its
// network, port 42000, every three seconds, naming itself, where it serves and its interfaces:
//
//   <CANBeacon name="NAME" type="SocketCAN" description="WORDS">
//   <URL>can://ADDRESS:PORT</URL><Bus name="can0"/><Bus name="vcan1"/></CANBeacon>
//
// (the LF after the opening tag is socketcand's, as is the absence of any other). The beacon is
// read for its first URL and its buses alone; one whose URL names no address and port is none.
#pragma once

#include "GatewayConnection.h"
#include "SocketcandMessage.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t SocketcandBeaconPort = 42000;
// socketcand sends its beacon every three seconds: listening that long hears every server once.
inline constexpr std::chrono::milliseconds BeaconListening{3000};

struct SocketcandBeacon {
    std::string host;
    uint16_t port = 0;
    std::vector<std::string> buses;  // the valid names, in the beacon's order
};

std::optional<SocketcandBeacon> ParseSocketcandBeacon(std::string_view datagram);
// The beacon of a server named `name` on `host` and `port` with the one interface `bus`, as
// socketcand writes it.
std::string SocketcandBeaconText(std::string_view name, std::string_view host, uint16_t port, std::string_view bus);

// Every interface that the beacons received on this machine's port 42000 within `listening` name,
// each once, in the order first heard; given up early once `stop` (-1 for none) is readable. The
// port is shared with other listeners of this machine (SO_REUSEADDR), as every broadcast
// reaches each of them.
Reaching HearSocketcandBeacons(std::chrono::milliseconds listening, int stop, std::vector<SocketcandPlace>& heard);
