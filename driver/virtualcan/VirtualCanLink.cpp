#include "VirtualCanLink.h"

#include "ErrorLine.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// The frame that CAN_Write transmits. A remote request carries its length in zero bytes, as Qt
// writes it.
VirtualCanFrame FrameOf(const CanMsg& message)
{
    VirtualCanFrame frame;
    frame.id = message.Id;
    frame.flags = ((message.MsgType & MsgTypeExtended) ? FrameExtended : 0) |
                  ((message.MsgType & MsgTypeRemote) ? FrameRemote : 0);
    frame.length = message.Len;
    if (!(frame.flags & FrameRemote))
        std::copy_n(message.Data, message.Len, frame.data.begin());
    return frame;
}

// The record of a received frame; false for a CAN FD frame, which a classic controller does not
// receive. A remote request's record holds the length it asks for and no data.
bool MessageOf(const VirtualCanFrame& frame, CanMsg& message)
{
    if (frame.flags & FrameFd)
        return false;
    message.Id = frame.id;
    message.MsgType = ((frame.flags & FrameExtended) ? MsgTypeExtended : MsgTypeStandard) |
                      ((frame.flags & FrameRemote) ? MsgTypeRemote : 0);
    message.Len = frame.length;
    std::memset(message.Data, 0, sizeof message.Data);
    if (!(frame.flags & FrameRemote))
        std::memcpy(message.Data, frame.data.data(), frame.length);
    return true;
}

}  // namespace

VirtualCanLink::~VirtualCanLink()
{
    Shutdown();
}

DriverStatus VirtualCanLink::Open(const std::string& interface, uint16_t, uint32_t, bool standardOnly)
{
    const std::optional<VirtualCanAddress> address = ParseVirtualCanInterface(interface);
    if (!address) {
        SayOnStandardError("virtualcan: '" + interface +
                           "' names no virtual bus: can0, can1 or tcp://ADDRESS:PORT/canN");
        return ILLHW;
    }
    const std::string bus = "virtualcan: " + interface;
    if (!wakeUp_.Open()) {
        SayOnStandardError(bus + ": the system gives no descriptor: " + ErrorText(errno));
        return RESOURCE;
    }
    if (address->IsLoopback())
        ServeIfNone(*address);
    UniqueFd socket = StartConnecting(*address);
    if (!socket) {
        const int error = errno;
        SayOnStandardError(bus + ": no connection to its server: " + ErrorText(error));
        return OutOfResources(error) ? RESOURCE : ILLNET;
    }
    if (const int error = WaitConnected(socket.Get(), ConnectTimeout); error != 0) {
        SayOnStandardError(bus + ": no connection to its server: " + ErrorText(error));
        return ILLNET;
    }

    connection_.emplace(std::move(socket));
    channel_ = address->channel;
    standardOnly_ = standardOnly;
    closing_ = false;
    ended_ = false;
    if (!connection_->Queue(ConnectLine(channel_).View()) || !connection_->Flush()) {
        connection_.reset();
        SayOnStandardError(bus + ": its server ended the connection at once");
        return ILLNET;
    }
    try {
        thread_ = std::thread(&VirtualCanLink::Receive, this);
    } catch (const std::system_error&) {
        connection_.reset();
        SayOnStandardError(bus + ": the system gives no thread");
        return RESOURCE;
    }
    return 0;
}

void VirtualCanLink::Close()
{
    if (!connection_)
        return;
    closing_ = true;
    wakeUp_.Signal();
    thread_.join();
    // As Qt's client leaves: the server then drops it from the bus.
    if (!ended_ && connection_->Queue(DisconnectLine(channel_).View()))
        connection_->FlushAndEnd(CloseTimeout);
    connection_.reset();
}

DriverStatus VirtualCanLink::Write(const CanMsg& message)
{
    std::lock_guard lock(sending_);
    if (!connection_ || ended_ || !connection_->Queue(ChannelFrameLine(channel_, FrameOf(message)).View()) ||
        !connection_->Flush())
        return XMTFULL;
    if (connection_->HasUnsent())
        wakeUp_.Signal();
    return 0;
}

void VirtualCanLink::Shutdown()
{
    Close();
    relays_.clear();
}

// Qt's plugin serves a single port in a process; the driver serves each address and port that it
// is the first to use, so that buses of different ports stay apart, and serves again one whose
// server here has ended.
void VirtualCanLink::ServeIfNone(const VirtualCanAddress& address)
{
    std::erase_if(relays_, [](const auto& relay) { return !relay->Serving(); });
    if (std::any_of(relays_.begin(), relays_.end(), [&](const auto& relay) {
            return relay->Host() == address.host && relay->Port() == address.port;
        }))
        return;
    if (std::unique_ptr<VirtualCanRelay> relay = VirtualCanRelay::Serve(address.host, address.port))
        relays_.push_back(std::move(relay));
}

void VirtualCanLink::Receive()
{
    while (!closing_) {
        bool unsent = false;
        {
            std::lock_guard lock(sending_);
            unsent = connection_->HasUnsent();
        }
        // Once the server has ended the connection, only Close wakes the thread.
        pollfd polls[] = {{wakeUp_.Fd(), POLLIN, 0},
                          {ended_ ? -1 : connection_->Socket(), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0}};
        if (poll(polls, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ended_ = true;
            return;
        }
        if (polls[0].revents != 0)
            wakeUp_.Clear();
        if ((polls[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !connection_->Receive([this](std::string_view line) { Take(line); }))
            ended_ = true;
        if (polls[1].revents & POLLOUT) {
            std::lock_guard lock(sending_);
            connection_->Flush();
        }
    }
}

void VirtualCanLink::Take(std::string_view line)
{
    const std::optional<VirtualCanFrame> frame = ParseFrame(line);
    CanMsg message;
    if (frame && MessageOf(*frame, message) && !(standardOnly_ && (message.MsgType & MsgTypeExtended)))
        queue_.Push(message);
}
