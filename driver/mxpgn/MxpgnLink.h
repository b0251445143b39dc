// A link to a ShipModul MiniPlex that writes the bus's frames as $MXPGN sentences
// (MxpgnSentence.h) among its other NMEA 0183 sentences: a client of its TCP server, a receiver
// of its UDP datagrams, or the reader of its serial device. It only listens. CAN_Init reaches the
// MiniPlex on the caller's thread within ConnectTimeout; the link's own thread then moves every
// received frame's sentence into the receive queue, and over TCP it reconnects by itself once the
// connection is lost. The connection's ways are the ydraw link's (YdRawLink.h), told apart only
// by what the lines carry.
#pragma once

#include "FileDescriptor.h"
#include "GatewayConnection.h"
#include "Link.h"
#include "ReceiveQueue.h"
#include "LineSplitter.h"
#include "SerialDevice.h"
#include "MxpgnSentence.h"
#include "YdRawLink.h"
#include "YdRawInterface.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

class MxpgnLink : public Link {
public:
    // A MiniPlex-3E or -3Wi is reached as a gateway is (YdRawLink.h says why these).
    static constexpr std::chrono::milliseconds ConnectTimeout = YdRawLink::ConnectTimeout;
    static constexpr std::chrono::milliseconds ReconnectPause = YdRawLink::ReconnectPause;

    explicit MxpgnLink(ReceiveQueue& queue) : queue_(queue) {}
    ~MxpgnLink() override { Close(); }

    // What CAN_Init returns for an mxpgn channel (PcanUsb.h); each failure is said in one line on
    // standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    // A MiniPlex is only listened to: XMTFULL.
    DriverStatus Write(const CanMsg& message) override;

private:
    static constexpr unsigned BatchSize = 64;
    // Larger than any datagram a MiniPlex sends on an Ethernet or Wi-Fi link.
    static constexpr size_t DatagramSize = 2048;

    DriverStatus OpenTcp(const std::string& interface);
    DriverStatus OpenUdp(const std::string& interface, uint32_t bitRate);
    DriverStatus OpenSerial(const std::string& interface);
    DriverStatus StartThread();
    Reaching ReachGateway(int stop, UniqueFd& socket);

    // What the lines come from: the serial device or the socket.
    int Stream() const { return serial_ ? serial_.Get() : socket_.Get(); }

    // On the link's thread.
    void Receive();
    bool ReadStream();
    void ReadDatagrams();
    void TakeDatagram(std::string_view datagram);
    void TakeLine(std::string_view line);
    bool Reconnect();

    ReceiveQueue& queue_;
    YdRawInterface where_;
    std::optional<GatewayResolver> resolver_;  // of a gateway named by its host
    std::vector<GatewayAddress> addresses_;    // the host's, as last resolved
    GatewayAddress gateway_;                   // udp: the one sender taken, when given
    bool anySender_ = true;
    bool standardOnly_ = false;
    UniqueFd socket_;      // tcp and udp
    SerialDevice serial_;  // the MiniPlex's serial device
    WakeUp stop_;  // what Close signals to stop the thread
    std::thread reader_;

    // Each line with its CR, which the parser lets go.
    static LineSplitter NewSplitter() { return LineSplitter(MaxMxpgnLineLength, '\n'); }

    // The thread's own.
    LineSplitter splitter_ = NewSplitter();
    uint32_t drops_ = 0;
    bool lineAwaited_ = false;  // a TCP connection made again that has carried no line yet
    std::array<mmsghdr, BatchSize> headers_{};
    std::array<iovec, BatchSize> vectors_{};
    std::array<std::array<char, DatagramSize>, BatchSize> datagrams_{};
    std::array<sockaddr_storage, BatchSize> senders_{};
    struct alignas(cmsghdr) Control {
        uint8_t bytes[CMSG_SPACE(sizeof(uint32_t))];
    };
    std::array<Control, BatchSize> controls_{};
};
