#include "YdRawInterface.h"

#include <charconv>

namespace {

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view UdpScheme = "udp://";

std::optional<uint16_t> ParsePort(std::string_view text)
{
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 || port > UINT16_MAX)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

struct HostAndPort {
    std::string_view host;
    std::optional<std::string_view> port;  // the text after the host's colon
};

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT"; nothing when a bracket is unmatched, the host
// holds a colon outside brackets, a slash or a space.
std::optional<HostAndPort> SplitHost(std::string_view text)
{
    HostAndPort split;
    std::string_view rest;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        split.host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (split.host.empty() || (!rest.empty() && !rest.starts_with(':')))
            return std::nullopt;
    } else {
        const size_t colon = text.find(':');
        split.host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (split.host.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
    }
    if (split.host.find_first_of("/ \t") != std::string_view::npos)
        return std::nullopt;
    if (!rest.empty())
        split.port = rest.substr(1);
    return split;
}

}  // namespace

std::optional<YdRawInterface> ParseYdRawInterface(std::string_view interface, std::optional<uint16_t> defaultTcpPort)
{
    YdRawInterface parsed;
    if (interface.starts_with('/')) {
        parsed.transport = YdRawInterface::Transport::Serial;
        parsed.device = interface;
        return interface.size() > 1 ? std::optional(parsed) : std::nullopt;
    }
    const bool tcp = interface.starts_with(TcpScheme);
    if (!tcp && !interface.starts_with(UdpScheme))
        return std::nullopt;
    const std::optional<HostAndPort> split = SplitHost(interface.substr(TcpScheme.size()));
    if (!split)
        return std::nullopt;
    parsed.transport = tcp ? YdRawInterface::Transport::Tcp : YdRawInterface::Transport::Udp;
    parsed.host = split->host;
    // A gateway to connect to needs a host; a port to listen on needs its number.
    if (tcp && parsed.host.empty())
        return std::nullopt;
    const std::optional<uint16_t> port = split->port ? ParsePort(*split->port)
                                         : tcp        ? defaultTcpPort
                                                      : std::nullopt;
    if (!port)
        return std::nullopt;
    parsed.port = *port;
    return parsed;
}
