#include "IkonvertLink.h"

#include "ErrorLine.h"
#include "YdRawInterface.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view CommandPrefix = "$PDGY,";
constexpr std::string_view Offline = "N2NET_OFFLINE";
// The NavLink2's mode that passes the bus's messages to its TCP clients, as canboatjs sets it.
constexpr std::string_view NetworkMode = "N2NET_MODE,15";
constexpr std::string_view PassEveryPgn = "N2NET_INIT,ALL";
// The longest command, with its prefix and CR LF.
constexpr size_t MaxCommandLength = 32;

int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

std::string Seconds(std::chrono::milliseconds time)
{
    return std::to_string(time.count() / 1000) + " s";
}

// A command on the NavLink2's socket must not raise SIGPIPE in the host program once the
// gateway has closed it; the commands are short enough for a socket's empty buffer.
bool SendToSocket(int socket, std::string_view bytes)
{
    ssize_t sent = 0;
    do
        sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace

DriverStatus IkonvertLink::Open(const std::string& interface, uint16_t, uint32_t, bool standardOnly)
{
    if (!stop_.Open()) {
        SayOnStandardError("ikonvert:" + interface + ": the system gives no descriptor: " + ErrorText(errno));
        return RESOURCE;
    }
    name_ = "ikonvert:" + interface;
    standardOnly_ = standardOnly;
    splitter_ = NewSplitter();
    frames_ = MessageFrames();
    tcp_ = interface.starts_with(TcpScheme);
    const DriverStatus opened = tcp_ ? OpenTcp(interface) : OpenSerial(interface);
    if (opened == 0) {
        const Answer setUp = SetUp(-1);
        if (setUp != Answer::Accepted) {
            const DriverStatus failed = Failed(setUp);
            Close();
            return failed;
        }
        try {
            reader_ = std::thread([this] { Receive(); });
        } catch (const std::system_error&) {
            SayOnStandardError(name_ + ": the system gives no thread");
            Close();
            return RESOURCE;
        }
        return 0;
    }
    Close();
    return opened;
}

DriverStatus IkonvertLink::OpenSerial(const std::string& interface)
{
    std::optional<SerialSetting> setting = ParseSerialSetting(interface);
    if (!setting) {
        SayOnStandardError(name_ + ": not a serial device with an optional line speed (ikonvert:/dev/ttyUSB0, "
                                   "ikonvert:/dev/ttyUSB0@230400) nor tcp://HOST:PORT");
        return ILLHW;
    }
    if (interface.find('@') == std::string::npos)
        setting->lineSpeed = IkonvertLineSpeed;
    SerialOpening opening = OpenSerialDevice(*setting);
    if (opening.fault != SerialFault::None) {
        SayOnStandardError(SerialFaultLine(setting->device, opening));
        return StatusOfSerialFault(opening.fault);
    }
    serial_ = std::move(opening.device);
    return 0;
}

DriverStatus IkonvertLink::OpenTcp(const std::string& interface)
{
    // The NavLink2 has no port of its own that all agree on: it is given.
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, std::nullopt);
    if (!where || where->transport != YdRawInterface::Transport::Tcp) {
        SayOnStandardError("ikonvert: '" + interface + "' names no gateway: tcp://HOST:PORT or a serial device /dev/...");
        return ILLHW;
    }
    host_ = where->host;
    resolver_.emplace(where->host, where->port);
    const Reaching reaching = ReachGateway(-1, socket_);
    switch (reaching.outcome) {
    case Reaching::Outcome::Done:
        return 0;
    case Reaching::Outcome::NotFound:
        SayOnStandardError(name_ + ": no host " + host_ + " is known (" + reaching.detail +
                           "): is the gateway's name right, and this computer on its network?");
        return ILLHW;
    case Reaching::Outcome::NoAnswer:
        SayOnStandardError(name_ + ": " + host_ + " did not answer within " + Seconds(ConnectTimeout) +
                           ": is the gateway on, and this computer on its network?");
        return ILLNET;
    case Reaching::Outcome::Refused:
        SayOnStandardError(name_ + ": " + host_ + " refused the connection: is that the gateway's NMEA 2000 port?");
        return ILLNET;
    case Reaching::Outcome::Resources:
        SayOnStandardError(name_ + ": the system gives no socket");
        return RESOURCE;
    case Reaching::Outcome::Unreachable:
    case Reaching::Outcome::PortInUse:
        break;
    }
    SayOnStandardError(name_ + ": " + host_ + " cannot be reached: " + ErrorText(reaching.error));
    return ILLNET;
}

Reaching IkonvertLink::ReachGateway(int stop, UniqueFd& socket)
{
    const auto deadline = Clock::now() + ConnectTimeout;
    Reaching reaching = resolver_->Resolve(ConnectTimeout, stop, addresses_);
    if (reaching.outcome == Reaching::Outcome::Done)
        reaching = ConnectGateway(addresses_, std::chrono::milliseconds(std::max(MillisecondsUntil(deadline), 1)), stop,
                                  socket);
    return reaching;
}

IkonvertLink::Answer IkonvertLink::SetUp(int stop)
{
    const std::string_view commands[] = {Offline, NetworkMode, PassEveryPgn};
    for (const std::string_view command : commands) {
        if (command == NetworkMode && !tcp_)
            continue;
        if (const Answer answer = Ask(command, stop); answer != Answer::Accepted)
            return answer;
    }
    return Answer::Accepted;
}

IkonvertLink::Answer IkonvertLink::Ask(std::string_view command, int stop)
{
    asked_ = command;
    std::array<char, MaxCommandLength> text{};
    CommandPrefix.copy(text.data(), CommandPrefix.size());
    command.copy(text.data() + CommandPrefix.size(), command.size());
    size_t length = CommandPrefix.size() + command.size();
    text[length++] = '\r';
    text[length++] = '\n';
    const std::string_view bytes(text.data(), length);
    const Clock::time_point deadline = Clock::now() + AnswerTimeout;
    if (!(tcp_ ? SendToSocket(Stream(), bytes) : WriteToSerialDevice(Stream(), bytes, AnswerTimeout)))
        return !tcp_ && errno == EAGAIN ? Answer::None : Answer::Gone;
    // Messages come only once the last command is answered: those that follow an earlier
    // answer in the same read are the gateway's before it was set up.
    const bool last = command == PassEveryPgn;
    std::optional<Answer> answer;
    const auto onLine = [&](std::string_view line) {
        if (answer) {
            if (last)
                TakeLine(line);
            return;
        }
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::optional<IkonvertAnswer> said = ParseIkonvertAnswer(line);
        if (!said || !Answers(*said, command))
            return;
        answer = said->kind == IkonvertAnswer::Kind::Nak ? Answer::Refused : Answer::Accepted;
        if (answer == Answer::Refused)
            refusal_ = said->words;
    };
    while (!answer) {
        // A gateway that keeps sending lines but never the answer is held to the same bound.
        const int left = MillisecondsUntil(deadline);
        if (left == 0)
            return Answer::None;
        pollfd watched[2] = {{Stream(), POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = poll(watched, 2, left);
        if (ready == 0)
            return Answer::None;
        if ((ready < 0 && errno != EINTR) || watched[1].revents != 0)
            return Answer::Gone;
        if (ready > 0 && Gone(watched[0].revents, onLine))
            return answer.value_or(Answer::Gone);
    }
    return *answer;
}

DriverStatus IkonvertLink::Failed(Answer answer) const
{
    const std::string command = std::string(CommandPrefix) + std::string(asked_);
    switch (answer) {
    case Answer::Refused:
        SayOnStandardError(name_ + ": the gateway refused " + command + ": NAK," + refusal_);
        return ILLNET;
    case Answer::None:
        SayOnStandardError(name_ + ": no answer to " + command + " within " + Seconds(AnswerTimeout) +
                           (tcp_ ? ": is that port the gateway's NMEA 2000 server?"
                                 : ": not an iKonvert, or not at this line speed (@<speed>), or another program reads it "
                                   "too (ModemManager probes a serial device for a few seconds after it is plugged in)"));
        return tcp_ ? ILLNET : ILLHW;
    case Answer::Gone:
    case Answer::Accepted:
        break;
    }
    SayOnStandardError(name_ + (tcp_ ? ": the gateway closed the connection while being set up"
                                     : ": went away while being opened"));
    return tcp_ ? ILLNET : ILLHW;
}

template <typename OnLine>
std::optional<size_t> IkonvertLink::ReadSome(OnLine&& onLine)
{
    const ssize_t got = read(Stream(), splitter_.Space(), splitter_.SpaceSize());
    if (got > 0) {
        splitter_.Take(static_cast<size_t>(got), onLine);
        return static_cast<size_t>(got);
    }
    // A socket read empty has ended; a raw serial line reads nothing rather than EAGAIN, and
    // poll says whether it hung up.
    if ((got == 0 && !tcp_) || (got < 0 && (errno == EAGAIN || errno == EINTR)))
        return 0;
    return std::nullopt;
}

// Whether the stream is gone, `revents` poll's word on it: nothing more to read, or hung up with
// nothing left.
template <typename OnLine>
bool IkonvertLink::Gone(short revents, OnLine&& onLine)
{
    const std::optional<size_t> got = ReadSome(onLine);
    return !got || (*got == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
}

void IkonvertLink::Close()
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

DriverStatus IkonvertLink::Write(const CanMsg&)
{
    return XMTFULL;
}

void IkonvertLink::Receive()
{
    pthread_setname_np(pthread_self(), "pcan_usb");
    const auto onLine = [this](std::string_view line) { TakeLine(line); };
    while (true) {
        if (!serial_ && !socket_ && !Reconnect())
            return;
        // The gateway waits while it is not read: with no room in the queue for what a read
        // may bring, its lines stay with it until CAN_Read has made some.
        const bool room = queue_.HasRoomForRead();
        pollfd watched[2] = {{room ? Stream() : queue_.RoomFd(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            queue_.SetInterfaceState(ILLNET);
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents == 0 || !room || !Gone(watched[0].revents, onLine))
            continue;
        if (!tcp_) {
            queue_.SetInterfaceState(ILLHW);  // pulled out: until CAN_Close
            return;
        }
        socket_ = UniqueFd();
        splitter_ = NewSplitter();
        queue_.SetInterfaceState(ILLNET);
    }
}

void IkonvertLink::TakeLine(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (standardOnly_ || !ParseIkonvertMessage(line, message_))
        return;
    for (const CanMsg& frame : frames_.Split(message_.message))
        queue_.Push(frame);
}

// After a lost connection: attempts ReconnectPause apart, the gateway set up again on each, until
// one is (true) or Close stops the thread (false).
bool IkonvertLink::Reconnect()
{
    while (true) {
        pollfd stop{stop_.Fd(), POLLIN, 0};
        const int stopped = poll(&stop, 1, static_cast<int>(ReconnectPause.count()));
        if (stopped > 0 || (stopped < 0 && errno != EINTR))
            return false;
        if (ReachGateway(stop_.Fd(), socket_).outcome == Reaching::Outcome::Done) {
            splitter_ = NewSplitter();
            if (SetUp(stop_.Fd()) == Answer::Accepted) {
                queue_.SetInterfaceState(0);
                return true;
            }
            socket_ = UniqueFd();
        }
        if (poll(&stop, 1, 0) > 0)
            return false;
    }
}
