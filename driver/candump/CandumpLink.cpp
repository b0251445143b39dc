#include "CandumpLink.h"

#include "ErrorLine.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

void Say(const std::string& interface, const std::string& what)
{
    SayOnStandardError("candump:" + interface + ": " + what);
}

// The status and the line of a server that could not be reached.
DriverStatus Unreached(const std::string& interface, const YdRawInterface& where, const Reaching& reaching)
{
    switch (reaching.outcome) {
    case Reaching::Outcome::Done:
        return 0;
    case Reaching::Outcome::NotFound:
        Say(interface, "no host " + where.host + " is known (" + reaching.detail +
                           "): is the server's name right, and this computer on its network?");
        return ILLHW;
    case Reaching::Outcome::NoAnswer:
        Say(interface, where.host + " did not answer within " +
                           std::to_string(CandumpLink::ConnectTimeout.count() / 1000) +
                           " s: is the server on, and this computer on its network?");
        return ILLNET;
    case Reaching::Outcome::Refused:
        Say(interface, where.host + " refused the connection on port " + std::to_string(where.port) +
                           ": does a server of candump lines listen on that port?");
        return ILLNET;
    case Reaching::Outcome::Unreachable:
    case Reaching::Outcome::PortInUse:
        Say(interface, where.host + " cannot be reached: " + ErrorText(reaching.error));
        return ILLNET;
    case Reaching::Outcome::Resources:
        Say(interface, "the system gives no socket" + (reaching.error != 0 ? ": " + ErrorText(reaching.error) : ""));
        return RESOURCE;
    }
    return ILLNET;
}

}  // namespace

DriverStatus CandumpLink::Open(const std::string& interface, uint16_t, uint32_t, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, DefaultCandumpPort);
    if (!where || where->transport != YdRawInterface::Transport::Tcp) {
        SayOnStandardError("candump: '" + interface + "' names no server: tcp://HOST[:PORT]");
        return ILLHW;
    }
    if (!stop_.Open()) {
        Say(interface, "the system gives no descriptor: " + ErrorText(errno));
        return RESOURCE;
    }
    where_ = *where;
    standardOnly_ = standardOnly;
    splitter_ = NewSplitter();
    lineAwaited_ = false;
    resolver_.emplace(where_.host, where_.port);
    if (const DriverStatus reached = Unreached(interface, where_, ReachServer(-1, socket_)); reached != 0) {
        socket_ = UniqueFd();
        resolver_.reset();
        return reached;
    }
    return StartThread();
}

// The server's name resolved and one of its addresses connected to, all within ConnectTimeout.
Reaching CandumpLink::ReachServer(int stop, UniqueFd& socket)
{
    const auto deadline = std::chrono::steady_clock::now() + ConnectTimeout;
    Reaching reaching = resolver_->Resolve(ConnectTimeout, stop, addresses_);
    if (reaching.outcome == Reaching::Outcome::Done) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        reaching = ConnectGateway(addresses_, std::max(left, std::chrono::milliseconds(1)), stop, socket);
    }
    return reaching;
}

DriverStatus CandumpLink::StartThread()
{
    try {
        reader_ = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
        SayOnStandardError("candump: the system gives no thread");
        socket_ = UniqueFd();
        resolver_.reset();
        return RESOURCE;
    }
    return 0;
}

void CandumpLink::Close()
{
    if (reader_.joinable()) {
        stop_.Signal();
        reader_.join();
        stop_.Clear();
    }
    socket_ = UniqueFd();
    resolver_.reset();
}

DriverStatus CandumpLink::Write(const CanMsg&)
{
    return XMTFULL;
}

void CandumpLink::Receive()
{
    pthread_setname_np(pthread_self(), "pcan_usb");
    while (true) {
        if (!socket_ && !Reconnect())
            return;
        pollfd watched[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            queue_.SetInterfaceState(ILLNET);
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents != 0 && !ReadStream()) {
            // Lost: sought again, letting go what it had of a line.
            socket_ = UniqueFd();
            splitter_ = NewSplitter();
            queue_.SetInterfaceState(ILLNET);
        }
    }
}

// False once the connection has ended or failed.
bool CandumpLink::ReadStream()
{
    const ssize_t got = read(socket_.Get(), splitter_.Space(), splitter_.SpaceSize());
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0)
        return false;
    splitter_.Take(static_cast<size_t>(got), [this](std::string_view line) {
        if (lineAwaited_) {
            lineAwaited_ = false;
            queue_.SetInterfaceState(0);
        }
        TakeLine(line);
    });
    return true;
}

void CandumpLink::TakeLine(std::string_view line)
{
    const std::optional<CandumpFrame> frame = ParseCandumpLine(line);
    if (frame && (!standardOnly_ || !(frame->message.MsgType & MsgTypeExtended)))
        queue_.Push(frame->message);
}

// After a lost connection: attempts, ReconnectPause apart, the name resolved again each time,
// until one is made (true) or Close stops the thread (false). ILLNET stays until the connection
// has carried a line, so that a server that accepts and closes at once does not show as back.
bool CandumpLink::Reconnect()
{
    while (true) {
        pollfd stop{stop_.Fd(), POLLIN, 0};
        const int stopped = poll(&stop, 1, static_cast<int>(ReconnectPause.count()));
        if (stopped > 0)
            return false;
        if (stopped < 0 && errno != EINTR)
            return false;
        UniqueFd socket;
        if (ReachServer(stop_.Fd(), socket).outcome == Reaching::Outcome::Done) {
            socket_ = std::move(socket);
            lineAwaited_ = true;
            return true;
        }
        if (poll(&stop, 1, 0) > 0)
            return false;
    }
}
