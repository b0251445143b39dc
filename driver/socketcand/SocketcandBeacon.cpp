#include "SocketcandBeacon.h"

#include "ErrorLine.h"
#include "FileDescriptor.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view BeaconStart = "<CANBeacon ";
constexpr std::string_view BeaconEnd = "</CANBeacon>";
constexpr std::string_view UrlStart = "<URL>can://";
constexpr std::string_view UrlEnd = "</URL>";
constexpr std::string_view BusStart = "<Bus name=\"";
constexpr std::string_view BusEnd = "\"/>";
// socketcand's own bound on its beacon.
constexpr size_t MaxBeaconSize = 2048;

// "ADDRESS:PORT", the port 1 to 65535 in decimal.
bool ReadUrl(std::string_view url, SocketcandBeacon& beacon)
{
    const size_t colon = url.rfind(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == url.size() || url.size() - colon - 1 > 5)
        return false;
    uint32_t port = 0;
    for (char c : url.substr(colon + 1)) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    std::string_view host = url.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    if (port == 0 || port > 0xFFFF || host.empty() ||
        !std::all_of(host.begin(), host.end(), [](char c) { return c > ' ' && c < 0x7F && c != '/'; }))
        return false;
    beacon.host = std::string(host);
    beacon.port = static_cast<uint16_t>(port);
    return true;
}

}  // namespace

std::optional<SocketcandBeacon> ParseSocketcandBeacon(std::string_view datagram)
{
    if (datagram.size() > MaxBeaconSize || !datagram.starts_with(BeaconStart) || !datagram.ends_with(BeaconEnd))
        return std::nullopt;
    const size_t url = datagram.find(UrlStart);
    const size_t urlEnd = url == std::string_view::npos ? url : datagram.find(UrlEnd, url);
    SocketcandBeacon beacon;
    if (urlEnd == std::string_view::npos ||
        !ReadUrl(datagram.substr(url + UrlStart.size(), urlEnd - url - UrlStart.size()), beacon))
        return std::nullopt;
    for (size_t at = datagram.find(BusStart); at != std::string_view::npos; at = datagram.find(BusStart, at)) {
        at += BusStart.size();
        const size_t end = datagram.find(BusEnd, at);
        if (end == std::string_view::npos)
            break;
        const std::string_view bus = datagram.substr(at, end - at);
        if (IsSocketcandBus(bus))
            beacon.buses.emplace_back(bus);
    }
    return beacon;
}

std::string SocketcandBeaconText(std::string_view name, std::string_view host, uint16_t port, std::string_view bus)
{
    return std::string(BeaconStart) + "name=\"" + std::string(name) +
           "\" type=\"SocketCAN\" description=\"socketcand\">\n" + std::string(UrlStart) + std::string(host) + ":" +
           std::to_string(port) + std::string(UrlEnd) + std::string(BusStart) + std::string(bus) +
           std::string(BusEnd) + std::string(BeaconEnd);
}

Reaching HearSocketcandBeacons(std::chrono::milliseconds listening, int stop, std::vector<SocketcandPlace>& heard)
{
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return {OutOfResources(errno) ? Reaching::Outcome::Resources : Reaching::Outcome::Unreachable, errno, {}};
    const int on = 1;
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(SocketcandBeaconPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return {errno == EADDRINUSE ? Reaching::Outcome::PortInUse : Reaching::Outcome::Unreachable, errno, {}};

    heard.clear();
    const Clock::time_point deadline = Clock::now() + listening;
    std::array<char, MaxBeaconSize + 1> datagram;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return {};
        pollfd watched[2] = {{socket.Get(), POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return {Reaching::Outcome::Unreachable, errno, {}};
        if (ready <= 0)
            continue;
        if (watched[1].revents != 0)
            return {Reaching::Outcome::NoAnswer, 0, {}};
        const ssize_t got = recv(socket.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (got <= 0)
            continue;
        const std::optional<SocketcandBeacon> beacon =
            ParseSocketcandBeacon(std::string_view(datagram.data(), static_cast<size_t>(got)));
        if (!beacon)
            continue;
        for (const std::string& bus : beacon->buses) {
            SocketcandPlace place{beacon->host, beacon->port, bus};
            if (std::find(heard.begin(), heard.end(), place) == heard.end())
                heard.push_back(std::move(place));
        }
    }
}
