#include "VirtualCanConnection.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view Scheme = "tcp://";

std::optional<uint16_t> ParsePort(std::string_view text)
{
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > UINT16_MAX)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::optional<uint32_t> ParseIpv4(std::string_view text)
{
    char host[INET_ADDRSTRLEN] = {};
    if (text.size() >= sizeof host)
        return std::nullopt;
    text.copy(host, text.size());
    in_addr address;
    if (inet_pton(AF_INET, host, &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// Waits for `events` on `fd` until `timeout` has passed; true once one came.
bool PollFor(int fd, short events, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd poll{fd, events, 0};
        const int ready = ::poll(&poll, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

std::optional<VirtualCanAddress> ParseVirtualCanInterface(std::string_view interface)
{
    if (const std::optional<int> channel = ParseChannelName(interface))
        return VirtualCanAddress{INADDR_LOOPBACK, DefaultVirtualCanPort, *channel};
    if (!interface.starts_with(Scheme))
        return std::nullopt;
    const std::string_view rest = interface.substr(Scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> channel = ParseChannelName(rest.substr(slash + 1));
    std::string_view host = rest.substr(0, slash);
    std::optional<uint16_t> port = DefaultVirtualCanPort;
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = ParsePort(host.substr(colon + 1));
        host = host.substr(0, colon);
    }
    const std::optional<uint32_t> address = ParseIpv4(host);
    if (!channel || !port || !address)
        return std::nullopt;
    return VirtualCanAddress{*address, *port, *channel};
}

sockaddr_in SocketAddress(uint32_t host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
}

UniqueFd StartConnecting(const VirtualCanAddress& address)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return socket;
    // Lines go out as soon as they are written; the senders gather them themselves.
    const int on = 1;
    setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in to = SocketAddress(address.host, address.port);
    if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        socket = UniqueFd();
        errno = error;
    }
    return socket;
}

int ConnectionError(int socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

int WaitConnected(int socket, std::chrono::milliseconds timeout)
{
    return PollFor(socket, POLLOUT, timeout) ? ConnectionError(socket) : ETIMEDOUT;
}

bool WaitWritable(int socket, std::chrono::milliseconds timeout)
{
    return PollFor(socket, POLLOUT, timeout);
}

bool LineConnection::Queue(std::string_view line)
{
    const size_t needed = line.size() + 1;
    if (failed_ || needed > unsent_.size())
        return false;
    if (unsent_.size() - unsentEnd_ < needed) {
        if (!Flush())
            return false;
        std::memmove(unsent_.data(), unsent_.data() + unsentStart_, unsentEnd_ - unsentStart_);
        unsentEnd_ -= unsentStart_;
        unsentStart_ = 0;
        if (unsent_.size() - unsentEnd_ < needed)
            return false;
    }
    std::memcpy(unsent_.data() + unsentEnd_, line.data(), line.size());
    unsentEnd_ += line.size();
    unsent_[unsentEnd_++] = '\n';
    return true;
}

bool LineConnection::Flush()
{
    while (!failed_ && HasUnsent()) {
        const ssize_t sent = send(socket_.Get(), unsent_.data() + unsentStart_, unsentEnd_ - unsentStart_,
                                  MSG_NOSIGNAL);
        if (sent > 0)
            unsentStart_ += static_cast<size_t>(sent);
        else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else if (!(sent < 0 && errno == EINTR))
            failed_ = true;
    }
    if (!HasUnsent())
        unsentStart_ = unsentEnd_ = 0;
    return !failed_;
}

void LineConnection::FlushAndEnd(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Flush() && HasUnsent() && Clock::now() < deadline)
        WaitWritable(socket_.Get(), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    shutdown(socket_.Get(), SHUT_WR);
}

std::optional<size_t> LineConnection::ReadSome()
{
    const ssize_t got = recv(socket_.Get(), splitter_.Space(), splitter_.SpaceSize(), 0);
    if (got > 0)
        return static_cast<size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return std::nullopt;
}
