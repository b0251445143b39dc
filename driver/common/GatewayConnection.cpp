#include "GatewayConnection.h"

#include "ErrorLine.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection that has carried nothing for this long is probed; a gateway that answers
// none of KeepAliveProbes probes, KeepAliveInterval apart, is gone (a Wi-Fi link lost without
// a word). A gateway that is only quiet answers them.
constexpr int KeepAliveIdleSeconds = 10;
constexpr int KeepAliveIntervalSeconds = 2;
constexpr int KeepAliveProbes = 3;

// While a stop is watched, how often the name service is asked whether it has answered: it tells
// nothing on a descriptor that poll could watch beside the stop.
constexpr std::chrono::milliseconds AnswerCheckPeriod{10};

Reaching Failed(Reaching::Outcome outcome, int error = 0)
{
    return Reaching{outcome, error, {}};
}

// A failure that says more outranks another one, when every address has failed: something
// answered (refused), then nothing answered, then the network's own errors, then the system's.
int Rank(Reaching::Outcome outcome)
{
    switch (outcome) {
    case Reaching::Outcome::Refused:
        return 3;
    case Reaching::Outcome::NoAnswer:
        return 2;
    case Reaching::Outcome::Unreachable:
        return 1;
    default:
        return 0;
    }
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

// One request, kept whole for as long as the name service may still write in it.
struct GatewayResolver::Request {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};

    ~Request()
    {
        if (request.ar_result != nullptr)
            freeaddrinfo(request.ar_result);
    }
};

GatewayResolver::GatewayResolver(const std::string& host, uint16_t port) : host_(host), service_(std::to_string(port)) {}

GatewayResolver::~GatewayResolver()
{
    // The name service's thread may still write into a request it is answering: it keeps it.
    if (pending_ != nullptr && gai_cancel(&pending_->request) == EAI_NOTCANCELED)
        return;
    delete pending_;
}

Reaching GatewayResolver::Resolve(std::chrono::milliseconds timeout, int stop, std::vector<GatewayAddress>& addresses)
{
    if (pending_ == nullptr) {
        auto request = std::make_unique<Request>();
        request->host = host_;
        request->service = service_;
        request->hints.ai_family = AF_UNSPEC;
        request->hints.ai_socktype = SOCK_STREAM;
        request->hints.ai_flags = AI_NUMERICSERV;
        request->request.ar_name = request->host.c_str();
        request->request.ar_service = request->service.c_str();
        request->request.ar_request = &request->hints;
        gaicb* requests[] = {&request->request};
        if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0)
            return Failed(Reaching::Outcome::Resources);
        pending_ = request.release();
    }

    const Clock::time_point deadline = Clock::now() + timeout;
    int status = EAI_INPROGRESS;
    while ((status = gai_error(&pending_->request)) == EAI_INPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Failed(Reaching::Outcome::NoAnswer);
        if (stop < 0) {
            const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
            const gaicb* requests[] = {&pending_->request};
            gai_suspend(requests, 1, &wait);
            continue;
        }
        pollfd stopped{stop, POLLIN, 0};
        const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(left), AnswerCheckPeriod);
        if (poll(&stopped, 1, static_cast<int>(wait.count())) > 0)
            return Failed(Reaching::Outcome::NoAnswer);
    }
    const std::unique_ptr<Request> answered(std::exchange(pending_, nullptr));
    if (status != 0) {
        if (status == EAI_MEMORY || (status == EAI_SYSTEM && OutOfResources(errno)))
            return Failed(Reaching::Outcome::Resources);
        return Reaching{Reaching::Outcome::NotFound, 0, gai_strerror(status)};
    }
    addresses.clear();
    for (const addrinfo* found = answered->request.ar_result; found != nullptr; found = found->ai_next) {
        if (found->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        GatewayAddress address;
        std::memcpy(&address.address, found->ai_addr, found->ai_addrlen);
        address.size = found->ai_addrlen;
        addresses.push_back(address);
    }
    if (addresses.empty())
        return Reaching{Reaching::Outcome::NotFound, 0, gai_strerror(EAI_NONAME)};
    return {};
}

namespace {

// A connection to `to` begun: the socket, or why not at once.
Reaching StartConnecting(const GatewayAddress& to, UniqueFd& socket)
{
    UniqueFd connecting(::socket(to.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!connecting)
        return Failed(OutOfResources(errno) ? Reaching::Outcome::Resources : Reaching::Outcome::Unreachable, errno);
    KeepAlive(connecting.Get());
    if (connect(connecting.Get(), reinterpret_cast<const sockaddr*>(&to.address), to.size) != 0 &&
        errno != EINPROGRESS)
        return Failed(errno == ECONNREFUSED ? Reaching::Outcome::Refused : Reaching::Outcome::Unreachable, errno);
    socket = std::move(connecting);
    return {};
}

// How a begun connection ended, once poll said it had.
Reaching ConnectionOutcome(int socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == ECONNREFUSED)
        return Failed(Reaching::Outcome::Refused, error);
    if (error == ETIMEDOUT)
        return Failed(Reaching::Outcome::NoAnswer, error);
    if (error != 0)
        return Failed(Reaching::Outcome::Unreachable, error);
    return {};
}

}  // namespace

Reaching ConnectGateway(const std::vector<GatewayAddress>& to, std::chrono::milliseconds timeout, int stop,
                        UniqueFd& socket)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    Reaching failed = Failed(Reaching::Outcome::NoAnswer);
    bool anyFailed = false;
    const auto fail = [&](const Reaching& reaching) {
        if (!anyFailed || Rank(reaching.outcome) > Rank(failed.outcome))
            failed = reaching;
        anyFailed = true;
    };
    std::vector<UniqueFd> attempts;  // in flight, each its own address's
    std::vector<pollfd> watched;
    size_t next = 0;
    Clock::time_point nextAt = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (next < to.size() && (now >= nextAt || attempts.empty())) {
            UniqueFd attempt;
            if (const Reaching started = StartConnecting(to[next++], attempt); started.outcome == Reaching::Outcome::Done)
                attempts.push_back(std::move(attempt));
            else
                fail(started);
            nextAt = now + NextAttemptDelay;
            continue;
        }
        if (attempts.empty())
            return failed;
        if (now >= deadline) {
            fail(Failed(Reaching::Outcome::NoAnswer));
            return failed;
        }
        const Clock::time_point until = next < to.size() ? std::min(deadline, nextAt) : deadline;
        watched.clear();
        watched.push_back({stop, POLLIN, 0});
        for (const UniqueFd& attempt : attempts)
            watched.push_back({attempt.Get(), POLLOUT, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
            if (errno != EINTR)
                return Failed(Reaching::Outcome::Unreachable, errno);
            continue;
        }
        if (watched[0].revents != 0)
            return Failed(Reaching::Outcome::NoAnswer);
        // From the last, so that each attempt let go leaves the earlier ones where they are.
        for (size_t i = attempts.size(); i > 0; --i) {
            if (watched[i].revents == 0)
                continue;
            const Reaching outcome = ConnectionOutcome(watched[i].fd);
            if (outcome.outcome == Reaching::Outcome::Done) {
                socket = std::move(attempts[i - 1]);
                return {};
            }
            fail(outcome);
            attempts.erase(attempts.begin() + static_cast<ptrdiff_t>(i - 1));
        }
    }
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
