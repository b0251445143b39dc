// What the links to gateways share: a client of the gateway's TCP server, a receiver of its UDP
// datagrams, or the reader of its serial device, as the channel's interface names it
// (YdRawInterface.h). A gateway's link is then its format (TakeLine, or TakeBytes for binary
// frames), its greeting (Greet: the words a gateway asks on a TCP connection or its serial device
// before its lines come; a UDP receiver greets nobody) and its forms of the interface. It only
// listens. CAN_Init reaches the gateway and greets it on the caller's thread, within
// ConnectTimeout and the greeting's own bounds; the link's own thread then hands every line to
// the format, and over TCP it reconnects by itself once the connection is lost, greeting again.
#pragma once

#include "FileDescriptor.h"
#include "GatewayConnection.h"
#include "LineSplitter.h"
#include "Link.h"
#include "ReceiveQueue.h"
#include "SerialDevice.h"
#include "YdRawInterface.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

    enum class Transport { Tcp, Udp, Serial };
    // Reaches the gateway that `where` names, as its transport is, greets it and starts the
    // thread: what CAN_Init returns, each failure said in one line on standard error. The line
    // of a serial device named with a malformed line speed shows `serialForm` as an example
    // (none for a gateway that the link reaches over the network alone).
    DriverStatus OpenGateway(const std::string& interface, const YdRawInterface& where, uint32_t bitRate,
                             bool standardOnly, std::string_view serialForm);
    // Reaches the gateway at host and port (udp: the one sender taken, empty for any), greets it
    // over TCP and starts the thread.
    DriverStatus OpenNetwork(const std::string& interface, Transport transport, const std::string& host,
                             uint16_t port, uint32_t bitRate, bool standardOnly);
    // Opens the serial device as `setting` says, greets the gateway on it and starts the thread:
    // pulled out, ILLHW until Close.
    DriverStatus OpenSerial(const std::string& interface, const SerialSetting& setting, bool standardOnly);
    // One line on standard error, after the channel's name.
    void Say(const std::string& interface, const std::string& what) const;

    // On the link's thread: each line as the splitter hands it, without its end, while extended
    // frames are received.
    virtual void TakeLine(std::string_view line) = 0;
    // On the link's thread, for a gateway of binary frames over TCP or a serial device: the bytes
    // as each read brings them, while extended frames are received.
    virtual void TakeBytes(std::span<const uint8_t> bytes);

    // What a gateway asked for its lines answers on a TCP connection just made or on its serial
    // device just opened, before they come.
    struct Greeting {
        bool held = false;         // there were words, and the gateway answered them
        DriverStatus refused = 0;  // otherwise: the status CAN_Init returns
        std::string why;           // and what its line says
    };
    // The words a gateway asks before its lines come, on `stream` (the socket, non-blocking, or
    // the serial device), within a bound of the link's own; `stop` (-1 for none) ends them early,
    // a refusal. Gateways that only speak are asked nothing. Called by CAN_Init, then on the
    // link's thread for each TCP connection made again: a connection that has held them is the
    // gateway back.
    virtual Greeting Greet(int stream, int stop);
    // For greetings: whether the stream greeted is the serial device, and that device's name.
    bool OnSerialDevice() const { return transport_ == Transport::Serial; }
    const std::string& DeviceName() const { return device_; }
    // Writes all of `bytes` to the gateway on `stream` within `timeout` (a socket's empty buffer
    // takes a greeting's few words at once); false when it did not take them, errno saying why.
    bool SendToGateway(int stream, std::string_view bytes, std::chrono::milliseconds timeout) const;
    // Read once what `stream` holds, for a greeting: into the link's lines, calling onLine(line)
    // for each line it ends (with its CR, as TakeLine has it), or as bytes,
    // onBytes(std::span<const uint8_t>). How many bytes came, 0 where none did (a serial line
    // reads nothing when it holds nothing, and when it has hung up, which poll says: HungUp);
    // nothing once the stream has ended or failed.
    template <typename OnLine>
    std::optional<size_t> ReadGreetingLines(int stream, OnLine&& onLine);
    template <typename OnBytes>
    std::optional<size_t> ReadGreetingBytes(int stream, OnBytes&& onBytes);
    static bool HungUp(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }
    // What poll waits for the rest of a greeting's bound: the milliseconds until `when`, 0 once
    // it has passed.
    static int MillisecondsUntil(std::chrono::steady_clock::time_point when);
    // A line as the link's thread hands it: to TakeLine while extended frames are received.
    void Hand(std::string_view line);

    ReceiveQueue& queue_;

private:
    static constexpr unsigned BatchSize = 64;
    // Larger than any datagram a gateway sends on an Ethernet or Wi-Fi link, and than any line.
    static constexpr size_t DatagramSize = LineSplitter::BufferSize;

    DriverStatus Prepare(const std::string& interface, bool standardOnly);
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
    bool Reconnect();
    // What a greeting's read of `got` bytes says (ReadGreetingLines).
    std::optional<size_t> GreetingRead(ssize_t got) const;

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
    std::string device_;   // its name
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

template <typename OnLine>
std::optional<size_t> GatewayLink::ReadGreetingLines(int stream, OnLine&& onLine)
{
    const ssize_t got = read(stream, splitter_.Space(), splitter_.SpaceSize());
    if (got > 0)
        splitter_.Take(static_cast<size_t>(got), onLine);
    return GreetingRead(got);
}

template <typename OnBytes>
std::optional<size_t> GatewayLink::ReadGreetingBytes(int stream, OnBytes&& onBytes)
{
    auto* bytes = reinterpret_cast<uint8_t*>(datagrams_[0].data());
    const ssize_t got = read(stream, bytes, DatagramSize);
    if (got > 0)
        onBytes(std::span<const uint8_t>(bytes, static_cast<size_t>(got)));
    return GreetingRead(got);
}
