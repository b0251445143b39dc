#include "GatewayLink.h"

#include "ErrorLine.h"
#include "SocketDropCount.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// The shortest frame on the bus, 29-bit identifier and no data, with its interframe space.
constexpr uint32_t BitsPerShortestFrame = 67;
// What the kernel charges a UDP socket for each small datagram it holds (measured on Debian
// 12's kernel); it doubles what it is asked for, for its own bookkeeping.
constexpr uint32_t KernelBytesPerDatagram = 832;

std::string Seconds(std::chrono::milliseconds time)
{
    return std::to_string(time.count() / 1000) + " s";
}

}  // namespace

void GatewayLink::Say(const std::string& interface, const std::string& what) const
{
    SayOnStandardError(std::string(plugin_) + ":" + interface + ": " + what);
}

// The status and the line of a gateway that could not be reached.
DriverStatus GatewayLink::Unreached(const std::string& interface, const Reaching& reaching) const
{
    const std::string port = std::to_string(port_);
    switch (reaching.outcome) {
    case Reaching::Outcome::Done:
        return 0;
    case Reaching::Outcome::NotFound:
        Say(interface, "no host " + host_ + " is known (" + reaching.detail +
                           "): is the gateway's name right, and this computer on its network?");
        return ILLHW;
    case Reaching::Outcome::NoAnswer:
        Say(interface, host_ + " did not answer within " + Seconds(ConnectTimeout) +
                           ": is the gateway on, and this computer on its network?");
        return ILLNET;
    case Reaching::Outcome::Refused:
        Say(interface, host_ + " refused the connection on port " + port + ": is the gateway's " + server_ +
                           " enabled on that port?");
        return ILLNET;
    case Reaching::Outcome::Unreachable:
        Say(interface, host_ + " cannot be reached: " + ErrorText(reaching.error));
        return ILLNET;
    case Reaching::Outcome::PortInUse:
        Say(interface, "port " + port + " is held by another program");
        return NETINUSE;
    case Reaching::Outcome::Resources:
        Say(interface, "the system gives no socket" + (reaching.error != 0 ? ": " + ErrorText(reaching.error) : ""));
        return RESOURCE;
    }
    return ILLNET;
}

// The stop that Close signals, and what the thread starts from.
DriverStatus GatewayLink::Prepare(const std::string& interface, bool standardOnly)
{
    if (!stop_.Open()) {
        Say(interface, "the system gives no descriptor: " + ErrorText(errno));
        return RESOURCE;
    }
    standardOnly_ = standardOnly;
    splitter_ = NewSplitter();
    drops_ = 0;
    return 0;
}

DriverStatus GatewayLink::OpenGateway(const std::string& interface, const YdRawInterface& where, uint32_t bitRate,
                                      bool standardOnly, std::string_view serialForm)
{
    switch (where.transport) {
    case YdRawInterface::Transport::Tcp:
        return OpenNetwork(interface, Transport::Tcp, where.host, where.port, bitRate, standardOnly);
    case YdRawInterface::Transport::Udp:
        return OpenNetwork(interface, Transport::Udp, where.host, where.port, bitRate, standardOnly);
    case YdRawInterface::Transport::Serial:
        break;
    }
    const std::optional<SerialSetting> setting = ParseSerialSetting(where.device);
    if (!setting) {
        Say(interface, "not a serial device with an optional line speed (" + std::string(serialForm) + ")");
        return ILLHW;
    }
    return OpenSerial(interface, *setting, standardOnly);
}

DriverStatus GatewayLink::OpenNetwork(const std::string& interface, Transport transport, const std::string& host,
                                      uint16_t port, uint32_t bitRate, bool standardOnly)
{
    if (const DriverStatus prepared = Prepare(interface, standardOnly); prepared != 0)
        return prepared;
    transport_ = transport;
    host_ = host;
    port_ = port;
    const DriverStatus opened = transport == Transport::Tcp ? OpenTcp(interface) : OpenUdp(interface, bitRate);
    if (opened != 0) {
        socket_ = UniqueFd();
        resolver_.reset();
        return opened;
    }
    return StartThread();
}

DriverStatus GatewayLink::OpenSerial(const std::string& interface, const SerialSetting& setting, bool standardOnly)
{
    SerialOpening opening = OpenSerialDevice(setting);
    if (opening.fault != SerialFault::None) {
        Say(interface, SerialFaultLine(setting.device, opening));
        return StatusOfSerialFault(opening.fault);
    }
    if (const DriverStatus prepared = Prepare(interface, standardOnly); prepared != 0)
        return prepared;
    transport_ = Transport::Serial;
    device_ = setting.device;
    serial_ = std::move(opening.device);
    if (const Greeting greeting = Greet(serial_.Get(), -1); greeting.refused != 0) {
        Say(interface, greeting.why);
        serial_.Close();
        return greeting.refused;
    }
    return StartThread();
}

DriverStatus GatewayLink::OpenTcp(const std::string& interface)
{
    resolver_.emplace(host_, port_);
    lineAwaited_ = false;
    if (const DriverStatus unreached = Unreached(interface, ReachGateway(-1, socket_)); unreached != 0)
        return unreached;
    const Greeting greeting = Greet(socket_.Get(), -1);
    if (greeting.refused != 0)
        Say(interface, greeting.why);
    return greeting.refused;
}

GatewayLink::Greeting GatewayLink::Greet(int, int)
{
    return {};
}

bool GatewayLink::SendToGateway(int stream, std::string_view bytes, std::chrono::milliseconds timeout) const
{
    if (OnSerialDevice())
        return WriteToSerialDevice(stream, bytes, timeout);
    // Not SIGPIPE in the host program once the gateway has closed the connection.
    ssize_t sent = 0;
    do
        sent = send(stream, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

// The gateway's name resolved and one of its addresses connected to, all within ConnectTimeout.
Reaching GatewayLink::ReachGateway(int stop, UniqueFd& socket)
{
    const auto deadline = std::chrono::steady_clock::now() + ConnectTimeout;
    Reaching reaching = resolver_->Resolve(ConnectTimeout, stop, addresses_);
    if (reaching.outcome == Reaching::Outcome::Done) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        reaching = ConnectGateway(addresses_, std::max(left, std::chrono::milliseconds(1)), stop, socket);
    }
    return reaching;
}

DriverStatus GatewayLink::OpenUdp(const std::string& interface, uint32_t bitRate)
{
    anySender_ = host_.empty();
    if (!anySender_) {
        resolver_.emplace(host_, port_);
        if (const Reaching resolved = resolver_->Resolve(ConnectTimeout, -1, addresses_);
            resolved.outcome != Reaching::Outcome::Done)
            return Unreached(interface, resolved);
        gateway_ = addresses_.front();
    }
    // A second of a full bus, a line a datagram.
    const int buffer = int(bitRate / BitsPerShortestFrame * KernelBytesPerDatagram / 2);
    Reaching bound = BindGatewayPort(anySender_ ? AF_INET6 : gateway_.Family(), port_, buffer, socket_);
    if (anySender_ && bound.outcome == Reaching::Outcome::Unreachable && bound.error == EAFNOSUPPORT)
        bound = BindGatewayPort(AF_INET, port_, buffer, socket_);
    if (bound.outcome == Reaching::Outcome::Unreachable) {
        Say(interface, "port " + std::to_string(port_) + " cannot be listened on: " + std::strerror(bound.error));
        return ILLNET;
    }
    return Unreached(interface, bound);
}

DriverStatus GatewayLink::StartThread()
{
    try {
        reader_ = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
        SayOnStandardError(std::string(plugin_) + ": the system gives no thread");
        socket_ = UniqueFd();
        serial_.Close();
        return RESOURCE;
    }
    return 0;
}

void GatewayLink::Close()
{
    if (reader_.joinable()) {
        stop_.Signal();
        reader_.join();
        stop_.Clear();
    }
    socket_ = UniqueFd();
    serial_.Close();
    resolver_.reset();
}

DriverStatus GatewayLink::Write(const CanMsg&)
{
    return XMTFULL;
}

void GatewayLink::Receive()
{
    pthread_setname_np(pthread_self(), "pcan_usb");
    for (size_t i = 0; i < BatchSize; ++i) {
        vectors_[i] = {datagrams_[i].data(), DatagramSize};
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_control = controls_[i].bytes;
        headers_[i].msg_hdr.msg_name = &senders_[i];
    }
    while (true) {
        if (!serial_ && !socket_ && !Reconnect())
            return;
        // A stream's far end waits while it is not read: with no room in the queue for what a
        // read may bring, the bytes stay with it until CAN_Read has made some. Datagrams
        // cannot wait; a full queue loses them, told.
        const bool stream = transport_ != Transport::Udp;
        const bool room = !stream || queue_.HasRoomForRead();
        pollfd watched[2] = {{room ? Stream() : queue_.RoomFd(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            queue_.SetInterfaceState(ILLNET);
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents == 0 || !room)
            continue;
        if (transport_ == Transport::Udp) {
            ReadDatagrams();
        } else if (!(maxLineLength_ == 0 ? ReadBytes() : ReadStream())) {
            // Lost: TCP seeks it again, letting go what it had of a line.
            if (transport_ == Transport::Serial) {
                queue_.SetInterfaceState(ILLHW);  // pulled out: until CAN_Close
                return;
            }
            socket_ = UniqueFd();
            splitter_ = NewSplitter();
            queue_.SetInterfaceState(ILLNET);
        }
    }
}

// False once the connection has ended or failed, or the device is gone.
bool GatewayLink::ReadStream()
{
    const ssize_t got = read(Stream(), splitter_.Space(), splitter_.SpaceSize());
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0)
        return false;
    splitter_.Take(static_cast<size_t>(got), [this](std::string_view line) {
        if (lineAwaited_) {
            lineAwaited_ = false;
            queue_.SetInterfaceState(0);
        }
        Hand(line);
    });
    return true;
}

// As ReadStream, for a stream of binary frames.
bool GatewayLink::ReadBytes()
{
    auto* bytes = reinterpret_cast<uint8_t*>(datagrams_[0].data());
    const ssize_t got = read(Stream(), bytes, DatagramSize);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0)
        return false;
    if (lineAwaited_) {
        lineAwaited_ = false;
        queue_.SetInterfaceState(0);
    }
    if (!standardOnly_)
        TakeBytes(std::span<const uint8_t>(bytes, static_cast<size_t>(got)));
    return true;
}

void GatewayLink::TakeBytes(std::span<const uint8_t>) {}

int GatewayLink::MillisecondsUntil(std::chrono::steady_clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

std::optional<size_t> GatewayLink::GreetingRead(ssize_t got) const
{
    if (got > 0)
        return static_cast<size_t>(got);
    if ((got == 0 && OnSerialDevice()) || (got < 0 && (errno == EAGAIN || errno == EINTR)))
        return 0;
    return std::nullopt;
}

// One batch a wake: under a flood that never lets the socket run dry, the thread still comes
// back to poll, where Close's request is seen.
void GatewayLink::ReadDatagrams()
{
    for (mmsghdr& header : headers_) {
        header.msg_hdr.msg_controllen = sizeof(Control::bytes);
        header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    }
    const int received = recvmmsg(socket_.Get(), headers_.data(), BatchSize, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < received; ++i) {
        msghdr& header = headers_[i].msg_hdr;
        if (const std::optional<uint32_t> drops = DropCountIn(header); drops && *drops != drops_) {
            drops_ = *drops;
            queue_.MarkSocketOverrun();
        }
        if (anySender_ || gateway_.SameHost(senders_[i]))
            TakeDatagram({datagrams_[i].data(), std::min<size_t>(headers_[i].msg_len, DatagramSize)});
    }
}

// Each datagram stands alone: a line that it cuts off is let go, never joined to the next one,
// which may come from after a datagram lost on the way.
void GatewayLink::TakeDatagram(std::string_view datagram)
{
    for (size_t end = datagram.find('\n'); end != std::string_view::npos; end = datagram.find('\n')) {
        Hand(datagram.substr(0, end));
        datagram.remove_prefix(end + 1);
    }
}

void GatewayLink::Hand(std::string_view line)
{
    if (!standardOnly_)
        TakeLine(line);
}

// After a lost TCP connection: attempts, ReconnectPause apart, the name resolved again each time,
// until one is made (true) or Close stops the thread (false). What accepts a connection is not
// yet the gateway: ILLNET stays until the connection has carried a line, or held the server's
// words, so that a server that accepts and closes at once does not show as the gateway back.
bool GatewayLink::Reconnect()
{
    while (true) {
        pollfd stop{stop_.Fd(), POLLIN, 0};
        const int stopped = poll(&stop, 1, static_cast<int>(ReconnectPause.count()));
        if (stopped > 0)
            return false;
        if (stopped < 0 && errno != EINTR)
            return false;
        UniqueFd socket;
        if (ReachGateway(stop_.Fd(), socket).outcome == Reaching::Outcome::Done) {
            const Greeting greeting = Greet(socket.Get(), stop_.Fd());
            if (greeting.refused == 0) {
                socket_ = std::move(socket);
                lineAwaited_ = !greeting.held;
                if (greeting.held)
                    queue_.SetInterfaceState(0);
                return true;
            }
        }
        if (poll(&stop, 1, 0) > 0)
            return false;
    }
}
