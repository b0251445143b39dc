#include "VirtualCanRelay.h"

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

std::unique_ptr<VirtualCanRelay> VirtualCanRelay::Serve(uint16_t port)
{
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener)
        return nullptr;
    // As Qt's server: a port whose last connections are still closing can be served again at once.
    const int on = 1;
    setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = SocketAddress(INADDR_LOOPBACK, port);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener.Get(), SOMAXCONN) != 0)
        return nullptr;
    std::unique_ptr<VirtualCanRelay> relay(new VirtualCanRelay(std::move(listener), port));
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
        polls.push_back(PollFor(listener_.Get(), accepting ? POLLIN : 0));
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
            accepting = Accept();
        // One read for each client in turn, so that none holds up the others however much it sends.
        for (size_t i = 0; i < polled; ++i) {
            Client& client = *clients_[i];
            if ((polls[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !client.connection.Receive([&](std::string_view line) { Take(client, line); }))
                client.leaving = true;
        }
        // What was relayed goes out together: one send for each client.
        for (const std::unique_ptr<Client>& client : clients_) {
            if (!client->connection.Flush())
                client->leaving = true;
        }
        if (std::erase_if(clients_, [](const std::unique_ptr<Client>& client) { return client->leaving; }) > 0)
            accepting = true;
    }
    HandOn();
}

// False when the system gives no descriptor for a waiting connection: the listener is then left
// alone until a client leaves, rather than polled again and again.
bool VirtualCanRelay::Accept()
{
    for (;;) {
        UniqueFd socket(accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket)
            return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
        if (clients_.size() == MaxClients)
            continue;
        const int on = 1;
        setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clients_.push_back(std::make_unique<Client>(std::move(socket)));
    }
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
    const Clock::time_point deadline = Clock::now() + HandOnTimeout;
    std::vector<pollfd> polls;
    for (;;) {
        polls.clear();
        for (const std::unique_ptr<Client>& client : clients_) {
            if (client->connection.Flush() && client->connection.HasUnsent())
                polls.push_back(PollFor(client->connection.Socket(), POLLOUT));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (polls.empty() || left.count() <= 0)
            break;
        poll(polls.data(), polls.size(), static_cast<int>(left.count()));
    }
    clients_.clear();
}
