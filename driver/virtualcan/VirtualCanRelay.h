// The virtual bus's server, in the process of its first user on a port, as Qt's plugin starts
// one: on a thread of its own, it relays each frame that a client sends to every other client
// registered on the frame's channel. Each line is checked before anything is relayed: a line
// that is not exactly a message is refused and counted. A client too slow to take what it is
// sent misses those frames and keeps the rest; no client can hold up the others. While it can
// take no more clients (MaxClients, or no descriptor left), it stops listening, so that a new
// one is refused rather than connected and left unserved; when its thread ends, the port closes.
#pragma once

#include "VirtualCanConnection.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class VirtualCanRelay {
public:
    // Beyond this many clients new connections are refused.
    static constexpr size_t MaxClients = 32;
    // The relay's end waits for its clients to take what they have not yet been sent, as long as
    // one of them takes some within HandOnTimeout (a client that reads takes it at once), and
    // for HandOnLimit at most.
    static constexpr std::chrono::milliseconds HandOnTimeout{100};
    static constexpr std::chrono::milliseconds HandOnLimit{1000};

    // Serves the bus on `host`:`port` (host byte order), an address of this machine; nothing
    // when another program serves it already, or the system gives no socket or thread.
    static std::unique_ptr<VirtualCanRelay> Serve(uint32_t host, uint16_t port);
    // Hands on what its clients have not yet been sent, then closes every connection.
    ~VirtualCanRelay();

    uint32_t Host() const { return host_; }
    uint16_t Port() const { return port_; }
    // False once its thread has ended, the port closed: the bus is then no longer served.
    bool Serving() const { return serving_.load(); }
    // Lines of its clients that were not exactly a message, since the relay started.
    uint64_t RefusedLines() const { return refusedLines_.load(std::memory_order_relaxed); }
    // Frames that a client missed, too slow to take them.
    uint64_t MissedFrames() const { return missedFrames_.load(std::memory_order_relaxed); }

private:
    struct Client {
        explicit Client(UniqueFd socket) : connection(std::move(socket)) {}
        LineConnection connection;
        unsigned channels = 0;  // bit n: registered on can<n>
        bool leaving = false;   // sent disconnect, or its connection ended
    };

    VirtualCanRelay(UniqueFd listener, uint32_t host, uint16_t port)
        : listener_(std::move(listener)), host_(host), port_(port)
    {
    }

    void Run();
    bool Accept();
    bool Listen(bool on);
    void Take(Client& from, std::string_view line);
    void Relay(const Client& from, int channel, const VirtualCanFrame& frame);
    void HandOn();

    UniqueFd listener_;
    const uint32_t host_;
    const uint16_t port_;
    std::atomic<bool> serving_ = true;
    WakeUp stop_;
    std::vector<std::unique_ptr<Client>> clients_;  // the relay's thread alone uses them
    std::atomic<uint64_t> refusedLines_ = 0;
    std::atomic<uint64_t> missedFrames_ = 0;
    std::thread thread_;
};
