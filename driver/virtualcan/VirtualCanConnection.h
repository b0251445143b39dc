// One connection of the virtual bus, client's or server's: a non-blocking TCP socket read line by
// line through a fixed buffer and written from a fixed buffer of whole lines, so that no peer can
// make it grow. Also where an interface setting says the bus runs.
#pragma once

#include "FileDescriptor.h"
#include "LineSplitter.h"
#include "VirtualCanLine.h"

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

// The port of Qt's virtualcan plugin when the interface names none.
inline constexpr uint16_t DefaultVirtualCanPort = 35468;

// Where a virtual bus runs, as Qt's plugin reads its interface: "can0" or "can1" on this
// machine's default port, or "tcp://ADDRESS:PORT/canN" (an IPv4 address; PORT may be left out).
struct VirtualCanAddress {
    uint32_t host;  // host byte order
    uint16_t port;
    int channel;

    // A bus on this machine, which its first user serves (127.0.0.0/8, as Qt counts it).
    bool IsLoopback() const { return host >> 24 == 127; }
};

std::optional<VirtualCanAddress> ParseVirtualCanInterface(std::string_view interface);

// The socket address of `port` on the IPv4 `host`, both in host byte order.
sockaddr_in SocketAddress(uint32_t host, uint16_t port);

// A non-blocking socket whose connection to `address` has begun; empty, with errno set, when the
// system gives no socket or refuses at once.
UniqueFd StartConnecting(const VirtualCanAddress& address);
// 0 once the connection that StartConnecting began is made, otherwise why it failed (an errno).
int ConnectionError(int socket);
// Waits until that connection is made or has failed, for at most `timeout`: 0 once made,
// otherwise why not (ETIMEDOUT when it was neither).
int WaitConnected(int socket, std::chrono::milliseconds timeout);
// Waits until `socket` can take more, for at most `timeout`.
bool WaitWritable(int socket, std::chrono::milliseconds timeout);

class LineConnection {
public:
    static constexpr size_t SendBufferSize = 64 * 1024;

    explicit LineConnection(UniqueFd socket) : socket_(std::move(socket)) {}

    int Socket() const { return socket_.Get(); }

    // Reads once what has arrived and calls onLine(std::string_view) for each line it ends.
    // False once the peer has ended the connection or it failed.
    template <typename OnLine>
    bool Receive(OnLine&& onLine);
    // How many lines too long to be a message were let go since the last call.
    uint64_t TakeLinesTooLong() { return std::exchange(linesTooLong_, 0); }

    // Queues `line` and its '\n', sending what is queued first when the buffer lacks room. False,
    // with nothing queued, when it still lacks room (the peer takes nothing more for now) or the
    // connection has failed.
    bool Queue(std::string_view line);
    // Sends what is queued as far as the peer takes it now; false once the connection failed.
    bool Flush();
    bool HasUnsent() const { return unsentEnd_ > unsentStart_; }
    // Sends what is queued, waiting for at most `timeout`, then ends the sending side.
    void FlushAndEnd(std::chrono::milliseconds timeout);

private:
    // What one read brought: nothing once the connection has ended.
    std::optional<size_t> ReadSome();

    UniqueFd socket_;
    LineSplitter splitter_{MaxLineLength, '\n'};
    uint64_t linesTooLong_ = 0;
    std::array<char, SendBufferSize> unsent_;
    size_t unsentStart_ = 0;
    size_t unsentEnd_ = 0;
    bool failed_ = false;
};

template <typename OnLine>
bool LineConnection::Receive(OnLine&& onLine)
{
    const std::optional<size_t> count = ReadSome();
    if (!count)
        return false;
    linesTooLong_ += splitter_.Take(*count, onLine);
    return true;
}
