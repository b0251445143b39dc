#include "GatewayConnection.h"

#include "ErrorLine.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection that has carried nothing for this long is probed; a gateway that answers
// none of KeepAliveProbes probes, KeepAliveInterval apart, is gone (a Wi-Fi link lost without
// a word). A gateway that is only quiet answers them.
constexpr int KeepAliveIdleSeconds = 10;
constexpr int KeepAliveIntervalSeconds = 2;
constexpr int KeepAliveProbes = 3;

// One resolution in flight, kept whole for as long as the name service may still write in it.
struct Resolution {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};

    ~Resolution()
    {
        if (request.ar_result != nullptr)
            freeaddrinfo(request.ar_result);
    }
};

Reaching Failed(Reaching::Outcome outcome, int error = 0)
{
    return Reaching{outcome, error, {}};
}

void KeepAlive(int socket)
{
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdleSeconds, sizeof KeepAliveIdleSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalSeconds, sizeof KeepAliveIntervalSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &KeepAliveProbes, sizeof KeepAliveProbes);
}

}  // namespace

bool GatewayAddress::SameHost(const sockaddr_storage& other) const
{
    if (other.ss_family != address.ss_family)
        return false;
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(other).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(other).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, sizeof(in6_addr)) == 0;
}

Reaching ResolveGateway(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                        GatewayAddress& resolved)
{
    auto resolution = std::make_unique<Resolution>();
    resolution->host = host;
    resolution->service = std::to_string(port);
    resolution->hints.ai_family = AF_UNSPEC;
    resolution->hints.ai_socktype = SOCK_STREAM;
    resolution->hints.ai_flags = AI_NUMERICSERV;
    resolution->request.ar_name = resolution->host.c_str();
    resolution->request.ar_service = resolution->service.c_str();
    resolution->request.ar_request = &resolution->hints;
    gaicb* requests[] = {&resolution->request};
    if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0)
        return Failed(Reaching::Outcome::Resources);

    const Clock::time_point deadline = Clock::now() + timeout;
    int status = EAI_INPROGRESS;
    while ((status = gai_error(&resolution->request)) == EAI_INPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
        gai_suspend(requests, 1, &wait);
    }
    if (status == EAI_INPROGRESS) {
        // The name service's thread may still write into the request: it keeps it.
        if (gai_cancel(&resolution->request) == EAI_NOTCANCELED)
            resolution.release();
        return Failed(Reaching::Outcome::NoAnswer);
    }
    if (status != 0) {
        if (status == EAI_MEMORY || (status == EAI_SYSTEM && OutOfResources(errno)))
            return Failed(Reaching::Outcome::Resources);
        return Reaching{Reaching::Outcome::NotFound, 0, gai_strerror(status)};
    }
    const addrinfo* first = resolution->request.ar_result;
    std::memcpy(&resolved.address, first->ai_addr, first->ai_addrlen);
    resolved.size = first->ai_addrlen;
    return {};
}

Reaching ConnectGateway(const GatewayAddress& to, std::chrono::milliseconds timeout, int stop, UniqueFd& socket)
{
    UniqueFd connecting(::socket(to.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!connecting)
        return Failed(OutOfResources(errno) ? Reaching::Outcome::Resources : Reaching::Outcome::Unreachable, errno);
    KeepAlive(connecting.Get());
    if (connect(connecting.Get(), reinterpret_cast<const sockaddr*>(&to.address), to.size) != 0 &&
        errno != EINPROGRESS)
        return Failed(errno == ECONNREFUSED ? Reaching::Outcome::Refused : Reaching::Outcome::Unreachable, errno);

    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Failed(Reaching::Outcome::NoAnswer);
        pollfd watched[2] = {{connecting.Get(), POLLOUT, 0}, {stop, POLLIN, 0}};
        const int ready = poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return Failed(Reaching::Outcome::Unreachable, errno);
        if (watched[1].revents != 0)
            return Failed(Reaching::Outcome::NoAnswer);
        if (ready > 0 && watched[0].revents != 0)
            break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(connecting.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == ECONNREFUSED)
        return Failed(Reaching::Outcome::Refused, error);
    if (error == ETIMEDOUT)
        return Failed(Reaching::Outcome::NoAnswer, error);
    if (error != 0)
        return Failed(Reaching::Outcome::Unreachable, error);
    socket = std::move(connecting);
    return {};
}

Reaching BindGatewayPort(int family, uint16_t port, int receiveBuffer, UniqueFd& socket)
{
    UniqueFd bound(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!bound)
        return Failed(OutOfResources(errno) ? Reaching::Outcome::Resources : Reaching::Outcome::Unreachable, errno);
    const int on = 1;
    const int off = 0;
    if (setsockopt(bound.Get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
        return Failed(Reaching::Outcome::Resources, errno);
    // Beyond net.core.rmem_max only with CAP_NET_ADMIN.
    if (setsockopt(bound.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
        setsockopt(bound.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        setsockopt(bound.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto& any = reinterpret_cast<sockaddr_in6&>(address);
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        size = sizeof any;
    } else {
        auto& any = reinterpret_cast<sockaddr_in&>(address);
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        size = sizeof any;
    }
    if (bind(bound.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
        return Failed(errno == EADDRINUSE ? Reaching::Outcome::PortInUse : Reaching::Outcome::Unreachable, errno);
    socket = std::move(bound);
    return {};
}
