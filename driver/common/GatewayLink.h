// What the links to text-line gateways share: a client of the gateway's TCP server, a receiver
// of its UDP datagrams, or the reader of a serial device its link has opened. It only listens,
// but for the few words a server may ask of each TCP connection before its lines come (Greet).
// CAN_Init reaches the gateway on the caller's thread within ConnectTimeout; the link's own
// thread then hands every line to the link's format (TakeLine), and over TCP it reconnects by
// itself once the connection is lost.
#pragma once

#include "FileDescriptor.h"
#include "GatewayConnection.h"
#include "LineSplitter.h"
#include "Link.h"
#include "ReceiveQueue.h"
#include "SerialDevice.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class GatewayLink : public Link {
public:
    // How long CAN_Init may wait for the gateway, the window frozen meanwhile: a Wi-Fi gateway
    // answers within a few hundred milliseconds, but a first connection attempt lost on the
    // radio is sent again by the kernel after 1 s and then after 3 s; four seconds wait for
    // both, and a gateway silent that long is out of reach for a user watching the window.
    static constexpr std::chrono::milliseconds ConnectTimeout{4000};
    // After a lost connection, the pause before each new attempt: a gateway back on the
    // network is found within a second, and one that stays away costs one attempt a second.
    static constexpr std::chrono::milliseconds ReconnectPause{1000};

    void Close() override;
    // A gateway is only listened to: XMTFULL.
    DriverStatus Write(const CanMsg& message) override;

protected:
    // `plugin` names the channel in its lines, `server` the gateway's server that refused a
    // connection; lines end at `lineEnd`, and those longer than `maxLineLength` with their CR are
    // let go whole. A `maxLineLength` of 0 reads no lines: the stream's bytes go to TakeBytes.
    GatewayLink(ReceiveQueue& queue, const char* plugin, const char* server, size_t maxLineLength,
                char lineEnd = '\n')
        : queue_(queue), plugin_(plugin), server_(server), maxLineLength_(maxLineLength), lineEnd_(lineEnd)
    {
    }
    // The derived link's destructor calls Close, before its TakeLine is gone.
    ~GatewayLink() override = default;

    enum class Transport { Tcp, Udp };
    // Reaches the gateway at host and port (udp: the one sender taken, empty for any) and starts
    // the thread: what CAN_Init returns, each failure said in one line on standard error.
    DriverStatus OpenNetwork(const std::string& interface, Transport transport, const std::string& host,
                             uint16_t port, uint32_t bitRate, bool standardOnly);
    // Starts the thread on `device`, which the link has opened: pulled out, ILLHW until Close.
    DriverStatus OpenDevice(SerialDevice device, bool standardOnly);
    // One line on standard error, after the channel's name.
    void Say(const std::string& interface, const std::string& what) const;

    // On the link's thread: each line as the splitter hands it, without its end, while extended
    // frames are received.
    virtual void TakeLine(std::string_view line) = 0;
    // On the link's thread, for a gateway of binary frames over TCP or a serial device: the bytes
    // as each read brings them, while extended frames are received.
    virtual void TakeBytes(std::span<const uint8_t> bytes);

    // What a server asked for its lines answers on a TCP connection just made, before they come.
    struct Greeting {
        bool held = false;         // there were words, and the server answered them
        DriverStatus refused = 0;  // otherwise: the status CAN_Init returns
        std::string why;           // and what its line says
    };
    // The words a server asks of each TCP connection before its lines come, on `socket` (made
    // non-blocking), within a bound of the link's own; `stop` (-1 for none) ends them early, a
    // refusal. Gateways that only speak are asked nothing. Called by CAN_Init, then on the link's
    // thread for each connection made again: a connection that has held them is the gateway back.
    virtual Greeting Greet(int socket, int stop);

    ReceiveQueue& queue_;

private:
    static constexpr unsigned BatchSize = 64;
    // Larger than any datagram a gateway sends on an Ethernet or Wi-Fi link, and than any line.
    static constexpr size_t DatagramSize = LineSplitter::BufferSize;

    void Prepare(bool standardOnly);
    DriverStatus OpenTcp(const std::string& interface);
    DriverStatus OpenUdp(const std::string& interface, uint32_t bitRate);
    DriverStatus Unreached(const std::string& interface, const Reaching& reaching) const;
    DriverStatus StartThread();
    Reaching ReachGateway(int stop, UniqueFd& socket);

    // What the lines come from: the serial device or the socket.
    int Stream() const { return serial_ ? serial_.Get() : socket_.Get(); }

    // On the link's thread.
    void Receive();
    bool ReadStream();
    bool ReadBytes();
    void ReadDatagrams();
    void TakeDatagram(std::string_view datagram);
    void Hand(std::string_view line);
    bool Reconnect();

    const char* plugin_;
    const char* server_;
    size_t maxLineLength_;
    char lineEnd_;
    Transport transport_ = Transport::Tcp;
    std::string host_;
    uint16_t port_ = 0;
    std::optional<GatewayResolver> resolver_;  // of a gateway named by its host
    std::vector<GatewayAddress> addresses_;    // the host's, as last resolved
    GatewayAddress gateway_;                   // udp: the one sender taken, when given
    bool anySender_ = true;
    bool standardOnly_ = false;
    UniqueFd socket_;      // tcp and udp
    SerialDevice serial_;  // a device the link opened
    WakeUp stop_;  // what Close signals to stop the thread
    std::thread reader_;

    // Each line with its CR, which the format checks.
    LineSplitter NewSplitter() const { return LineSplitter(maxLineLength_ + 1, lineEnd_); }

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
