#include "VirtualCanRelay.h"

#include "ErrorLine.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

pollfd PollFor(int fd, short events) { return pollfd{fd, events, 0}; }

}  // namespace

std::unique_ptr<VirtualCanRelay> VirtualCanRelay::Serve(uint32_t host, uint16_t port)
{
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener)
        return nullptr;
    // As Qt's server: a port whose last connections are still closing can be served again at once.
    const int on = 1;
    setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = SocketAddress(host, port);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener.Get(), SOMAXCONN) != 0)
        return nullptr;
    std::unique_ptr<VirtualCanRelay> relay(new VirtualCanRelay(std::move(listener), host, port));
    if (!relay->stop_.Open())
        return nullptr;
    try {
        relay->thread_ = std::thread(&VirtualCanRelay::Run, relay.get());
    } catch (const std::system_error&) {
        return nullptr;
    }
    return relay;
}

VirtualCanRelay::~VirtualCanRelay()
{
    if (thread_.joinable()) {
        stop_.Signal();
        thread_.join();
    }
}

void VirtualCanRelay::Run()
{
    std::vector<pollfd> polls;
    bool accepting = true;
    for (;;) {
        polls.clear();
        polls.push_back(PollFor(stop_.Fd(), POLLIN));
        // A listener that stopped listening reads as hung up: left out meanwhile.
        polls.push_back(PollFor(accepting ? listener_.Get() : -1, POLLIN));
        for (const std::unique_ptr<Client>& client : clients_)
            polls.push_back(PollFor(client->connection.Socket(),
                                    POLLIN | (client->connection.HasUnsent() ? POLLOUT : 0)));
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (polls[0].revents != 0)
            break;
        const size_t polled = polls.size() - 2;
        if (polls[1].revents & POLLIN)
            accepting = Listen(Accept());
        // One read for each client in turn, so that none holds up the others however much it sends.
        for (size_t i = 0; i < polled; ++i) {
            Client& client = *clients_[i];
            if ((polls[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !client.connection.Receive([&](std::string_view line) { Take(client, line); }))
                client.leaving = true;
            refusedLines_.fetch_add(client.connection.TakeLinesTooLong(), std::memory_order_relaxed);
        }
        // What was relayed goes out together: one send for each client.
        for (const std::unique_ptr<Client>& client : clients_) {
            if (!client->connection.Flush())
                client->leaving = true;
        }
        // Listening again before a leaving client's connection ends, so that once it has, a new
        // client is taken.
        const bool leaving = std::any_of(clients_.begin(), clients_.end(),
                                         [](const std::unique_ptr<Client>& client) { return client->leaving; });
        if (leaving && !accepting)
            accepting = Listen(true);
        std::erase_if(clients_, [](const std::unique_ptr<Client>& client) { return client->leaving; });
    }
    // Closed before the hand-off, so that no one connects to a bus that is no longer served.
    serving_ = false;
    listener_ = UniqueFd();
    HandOn();
}

// False once the relay can take no more clients: MaxClients of them, or no descriptor left for
// the next.
bool VirtualCanRelay::Accept()
{
    while (clients_.size() < MaxClients) {
        UniqueFd socket(accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket)
            return !OutOfResources(errno);
        const int on = 1;
        setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clients_.push_back(std::make_unique<Client>(std::move(socket)));
    }
    return false;
}

// Listens, or stops listening while keeping the port: the kernel then refuses new connections
// (those it had completed are reset) and no other program may take the port meanwhile. Whether
// it now listens.
bool VirtualCanRelay::Listen(bool on)
{
    const int reuse = on ? 1 : 0;
    if (on) {
        setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        return listen(listener_.Get(), SOMAXCONN) == 0;
    }
    shutdown(listener_.Get(), SHUT_RD);
    setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    return false;
}

void VirtualCanRelay::Take(Client& from, std::string_view line)
{
    if (from.leaving)
        return;
    const std::optional<ClientMessage> message = ParseClientLine(line);
    if (!message) {
        refusedLines_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const unsigned channel = 1u << message->channel;
    switch (message->kind) {
    case ClientMessage::Kind::Connect:
        from.channels |= channel;
        break;
    case ClientMessage::Kind::Disconnect:
        // As Qt's server: the client leaves; what it was sent goes out first, as far as it takes it.
        from.channels &= ~channel;
        from.leaving = true;
        break;
    case ClientMessage::Kind::Frame:
        Relay(from, message->channel, message->frame);
        break;
    }
}

void VirtualCanRelay::Relay(const Client& from, int channel, const VirtualCanFrame& frame)
{
    const LineText line = FrameLine(frame);
    for (const std::unique_ptr<Client>& to : clients_) {
        if (to.get() == &from || to->leaving || !(to->channels & (1u << channel)))
            continue;
        if (!to->connection.Queue(line.View()))
            missedFrames_.fetch_add(1, std::memory_order_relaxed);
    }
}

void VirtualCanRelay::HandOn()
{
    const Clock::time_point limit = Clock::now() + HandOnLimit;
    std::vector<pollfd> polls;
    for (;;) {
        polls.clear();
        for (const std::unique_ptr<Client>& client : clients_) {
            if (client->connection.Flush() && client->connection.HasUnsent())
                polls.push_back(PollFor(client->connection.Socket(), POLLOUT));
        }
        const auto left = std::min(HandOnTimeout, std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()));
        if (polls.empty() || left.count() <= 0 || poll(polls.data(), polls.size(), static_cast<int>(left.count())) == 0)
            break;
    }
    clients_.clear();
}
