// A link to a virtual bus, our own client of the line protocol that Qt's virtualcan plugin speaks.
// Its thread reads the server's lines into the receive queue, taking only exact frames; where no
// server runs on a bus of this machine, the first Open serves it, for as long as the library
// stays loaded.
#pragma once

#include "Link.h"
#include "ReceiveQueue.h"
#include "VirtualCanConnection.h"
#include "VirtualCanRelay.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class VirtualCanLink : public Link {
public:
    // How long Open waits for the bus's server to take the connection: a server of this machine
    // takes it or refuses it at once, one of a local network within a few milliseconds.
    static constexpr std::chrono::milliseconds ConnectTimeout{200};
    // How long Close waits for the server to take the frames written before it: all but a
    // server that stopped reading take them at once.
    static constexpr std::chrono::milliseconds CloseTimeout{100};

    explicit VirtualCanLink(ReceiveQueue& queue) : queue_(queue) {}
    ~VirtualCanLink() override;

    // ILLHW for an interface that names no virtual bus; ILLNET when no server took the connection
    // within ConnectTimeout; RESOURCE when the system gave no socket, descriptor or thread. Each
    // with one line on standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    // XMTFULL when the server takes nothing more for now, or has ended the connection.
    DriverStatus Write(const CanMsg& message) override;

    // Closes the link and stops serving: when the library is unloaded.
    void Shutdown();

private:
    void ServeIfNone(const VirtualCanAddress& address);
    void Receive();  // the link's thread
    void Take(std::string_view line);

    ReceiveQueue& queue_;
    std::vector<std::unique_ptr<VirtualCanRelay>> relays_;  // one for each bus this process serves
    std::optional<LineConnection> connection_;
    int channel_ = 0;
    bool standardOnly_ = false;
    std::mutex sending_;  // the caller's writes and the thread's flushes
    WakeUp wakeUp_;       // a write left lines unsent, or Close
    std::atomic<bool> closing_ = false;
    std::atomic<bool> ended_ = false;  // the server ended the connection
    std::thread thread_;
};
