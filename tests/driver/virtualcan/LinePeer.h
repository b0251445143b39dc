// A peer of the test's own on a virtual bus: a plain socket that sends whatever the test gives it,
// frames or garbage, and reads what it is sent. Every wait is bounded.
#pragma once

#include "VirtualCanConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int PeerTimeoutMs = 20000;

class LinePeer {
public:
    explicit LinePeer(UniqueFd socket) : socket_(std::move(socket)) {}

    // A client of the bus served on 127.0.0.1:`port`; with `receiveBuffer`, a reader that the
    // system gives little room to.
    static LinePeer ConnectTo(uint16_t port, int receiveBuffer = 0)
    {
        LinePeer peer = Unconnected();
        if (receiveBuffer > 0)
            setsockopt(peer.Socket(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        peer.Connect(INADDR_LOOPBACK, port);
        return peer;
    }

    // A socket made now, to connect later: when the system may have no descriptor left to give.
    static LinePeer Unconnected() { return LinePeer(UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))); }

    // Connects to `host`:`port` (host byte order): 0, or why not (ECONNREFUSED ...).
    int Connect(uint32_t host, uint16_t port)
    {
        const sockaddr_in at = SocketAddress(host, port);
        if (connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0)
            return 0;
        const int error = errno;
        socket_ = UniqueFd();
        return error;
    }

    bool Connected() const { return static_cast<bool>(socket_); }
    int Socket() const { return socket_.Get(); }

    bool Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }
    bool SendLine(std::string_view line) { return Send(std::string(line) + '\n'); }

    // The next line, without its '\n'; nothing when none came within `timeoutMs` or the
    // connection ended.
    std::optional<std::string> ReadLine(int timeoutMs = PeerTimeoutMs)
    {
        for (;;) {
            if (const size_t end = received_.find('\n'); end != std::string::npos) {
                std::string line = received_.substr(0, end);
                received_.erase(0, end + 1);
                return line;
            }
            if (!ReadSome(timeoutMs))
                return std::nullopt;
        }
    }

    // Whether the other side ends the connection within `timeoutMs`, whatever it sends first.
    bool Ended(int timeoutMs = PeerTimeoutMs)
    {
        while (ReadSome(timeoutMs)) {
        }
        return ended_;
    }

private:
    bool ReadSome(int timeoutMs)
    {
        pollfd poll{socket_.Get(), POLLIN, 0};
        if (ended_ || ::poll(&poll, 1, timeoutMs) != 1)
            return false;
        char chunk[4096];
        const ssize_t got = recv(socket_.Get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        received_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    UniqueFd socket_;
    std::string received_;
    bool ended_ = false;
};

// A bus server of the test's own on a free loopback port, which takes its clients one by one.
class PeerServer {
public:
    PeerServer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in at = SocketAddress(INADDR_LOOPBACK, 0);
        socklen_t size = sizeof at;
        if (bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            listen(listener_.Get(), 8) == 0 &&
            getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&at), &size) == 0)
            port = ntohs(at.sin_port);
    }

    // The next client to connect within `timeoutMs`.
    std::optional<LinePeer> Accept(int timeoutMs = PeerTimeoutMs)
    {
        pollfd poll{listener_.Get(), POLLIN, 0};
        if (::poll(&poll, 1, timeoutMs) != 1)
            return std::nullopt;
        return LinePeer(UniqueFd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC)));
    }

    uint16_t port = 0;

private:
    UniqueFd listener_;
};

// A server of this machine that takes no connection: its one place of waiting connections is
// taken, so the kernel answers no one else (loopback drops their requests).
class SilentServer {
public:
    SilentServer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in at = SocketAddress(INADDR_LOOPBACK, 0);
        socklen_t size = sizeof at;
        if (bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            listen(listener_.Get(), 0) == 0 &&
            getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&at), &size) == 0)
            port = ntohs(at.sin_port);
        waiting_.Connect(INADDR_LOOPBACK, port);
    }

    uint16_t port = 0;

private:
    UniqueFd listener_;
    LinePeer waiting_ = LinePeer::Unconnected();
};

// A loopback port on which nothing listens now.
inline uint16_t FreeLoopbackPort()
{
    return PeerServer().port;
}
