// A link to a server of candump lines over TCP (CandumpLine.h): an NMEA 2000 gateway's candump
// server, or a `candump -L can0` piped to a socket on the computer that holds the adapter. Its
// interface is tcp://HOST[:PORT], PORT 2599 when left out; HOST a name or an address, an IPv6
// address in brackets. It only listens. CAN_Init reaches the server on the caller's thread within
// ConnectTimeout; the link's own thread then moves every exact line into the receive queue, and
// reconnects by itself once the connection is lost, as the ydraw link does.
#pragma once

#include "CandumpLine.h"
#include "FileDescriptor.h"
#include "GatewayConnection.h"
#include "LineSplitter.h"
#include "Link.h"
#include "ReceiveQueue.h"
#include "YdRawInterface.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

// The port of SensESP's candump server, which canboatjs's clients of such servers take too.
inline constexpr uint16_t DefaultCandumpPort = 2599;

class CandumpLink : public Link {
public:
    // The ydraw link's bounds, for the same networks.
    static constexpr std::chrono::milliseconds ConnectTimeout{4000};
    static constexpr std::chrono::milliseconds ReconnectPause{1000};

    explicit CandumpLink(ReceiveQueue& queue) : queue_(queue) {}
    ~CandumpLink() override { Close(); }

    // What CAN_Init returns for a candump channel (PcanUsb.h); each failure is said in one line
    // on standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    // A server of lines is only listened to: XMTFULL.
    DriverStatus Write(const CanMsg& message) override;

private:
    DriverStatus StartThread();
    Reaching ReachServer(int stop, UniqueFd& socket);

    // On the link's thread.
    void Receive();
    bool ReadStream();
    void TakeLine(std::string_view line);
    bool Reconnect();

    ReceiveQueue& queue_;
    YdRawInterface where_;
    std::optional<GatewayResolver> resolver_;
    std::vector<GatewayAddress> addresses_;  // the host's, as last resolved
    bool standardOnly_ = false;
    UniqueFd socket_;
    WakeUp stop_;  // what Close signals to stop the thread
    std::thread reader_;

    static LineSplitter NewSplitter() { return LineSplitter(MaxCandumpLineLength, '\n'); }

    // The thread's own.
    LineSplitter splitter_ = NewSplitter();
    bool lineAwaited_ = false;  // a connection made again that has carried no line yet
};
