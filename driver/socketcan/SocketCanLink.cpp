#include "SocketCanLink.h"

#include "ErrorLine.h"
#include "InterfacePlan.h"
#include "InterfaceRequests.h"
#include "KernelBitTiming.h"
#include "SocketCanFrames.h"
#include "SocketDropCount.h"

#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

// The shortest frame on the bus, 29-bit identifier and no data, with its interframe space.
constexpr uint32_t BitsPerShortestFrame = 67;
// What the kernel charges a socket for each CAN frame it holds (measured on Debian 12's kernel).
constexpr uint32_t KernelBytesPerFrame = 768;

// How often the thread reads the interface's counters of frames lost before any socket: a loss
// is told within this, and a thread that waits wakes no more often.
constexpr std::chrono::milliseconds StatisticsInterval(250);

// The error classes whose frames the driver reads: what says the bus state, and the
// controller's overflow.
constexpr can_err_mask_t ErrorClasses = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;

// Room in the kernel for one second of a full bus: beyond net.core.rmem_max only for a process
// with CAP_NET_ADMIN. The kernel doubles what it is asked for, for its own bookkeeping.
void GiveReceiveBuffer(int socketFd, uint32_t bitRate)
{
    const int request = int(bitRate / BitsPerShortestFrame * KernelBytesPerFrame / 2);
    if (setsockopt(socketFd, SOL_SOCKET, SO_RCVBUFFORCE, &request, sizeof request) != 0)
        setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
}

// Gives a controller `timing` and brings it up; where it refuses the registers' own quantum and
// segments, their bit rate and sample point, for the kernel to fit to it.
int GiveTimingAndBringUp(int index, const can_bittiming& timing, uint16_t bitTiming)
{
    const int error = BringInterfaceUp(index, &timing);
    if (error == 0 || error == EPERM || error == EACCES || error == ENODEV || OutOfResources(error) ||
        timing.tq == 0)
        return error;
    const can_bittiming byBitRate = KernelBitTimingFor(bitTiming, 0, nullptr);
    return BringInterfaceUp(index, &byBitRate);
}

}  // namespace

DriverStatus SocketCanLink::Open(const std::string& interface, uint16_t bitTiming,
                                 uint32_t bitRate, bool standardOnly)
{
    const DriverStatus status = OpenAll(interface, bitTiming, bitRate, standardOnly);
    if (status != 0)
        Close();
    return status;
}

DriverStatus SocketCanLink::OpenAll(const std::string& interface, uint16_t bitTiming,
                                    uint32_t bitRate, bool standardOnly)
{
    // First the socket, so that a kernel without CAN is told as such, not as a missing interface.
    socket_ = UniqueFd(socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW));
    if (!socket_) {
        const int error = errno;
        if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT) {
            SayOnStandardError("socketcan: this kernel has no CAN sockets (" + ErrorText(error) +
                               "); its modules can and can_raw are missing");
            return NOVXD;
        }
        SayOnStandardError(interface + ": the system gives no CAN socket: " + ErrorText(error));
        return RESOURCE;
    }
    if (!stop_.Open()) {
        SayOnStandardError(interface + ": the system gives no descriptor: " + ErrorText(errno));
        return RESOURCE;
    }
    if (const DriverStatus prepared = PrepareInterface(interface, bitTiming); prepared != 0)
        return prepared;
    // Listening to netlink before the socket is bound, so that no change is missed.
    changes_ = WatchInterfaceChanges();
    if (!changes_) {
        const int error = errno;
        SayOnStandardError(interface + ": the system gives no netlink socket: " + ErrorText(error));
        return OutOfResources(error) ? RESOURCE : ILLNET;
    }
    if (const DriverStatus opened = SetUpSocket(interface, bitRate, standardOnly); opened != 0)
        return opened;
    // Read once the socket listens, so that later changes come as error frames.
    InterfaceFacts facts;
    if (QueryInterface(index_, facts) == 0 && facts.state)
        queue_.SetBusState(BusStateOfController(*facts.state));

    down_ = false;
    heldFramesRead_ = false;
    faultTold_ = false;
    asked_ = false;
    drops_ = 0;
    losses_ = InterfaceLosses();
    try {
        reader_ = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
        SayOnStandardError(interface + ": the system gives no thread");
        return RESOURCE;
    }
    return 0;
}

DriverStatus SocketCanLink::PrepareInterface(const std::string& interface, uint16_t bitTiming)
{
    InterfaceFacts facts;
    const int queried = QueryInterface(interface, facts);
    if (queried == ENODEV) {
        SayOnStandardError(interface + ": no such network interface");
        return ILLHW;
    }
    if (queried == 0 && !facts.isCan) {
        SayOnStandardError(interface + " is not a CAN interface");
        return ILLHW;
    }
    if (queried != 0) {
        SayOnStandardError(interface + ": netlink could not tell its state: " + ErrorText(queried));
        return OutOfResources(queried) ? RESOURCE : ILLNET;
    }
    const InterfacePlan plan = PlanFor(facts, bitTiming);
    int error = 0;
    std::string after;
    switch (plan.step) {
    case InterfaceStep::UseAsIs:
        break;
    case InterfaceStep::BringUp:
        error = BringInterfaceUp(facts.index, nullptr);
        break;
    case InterfaceStep::Configure:
        error = GiveTimingAndBringUp(facts.index, plan.timing, bitTiming);
        break;
    case InterfaceStep::Reconfigure:
        error = TakeInterfaceDown(facts.index);
        if (error == 0) {
            error = GiveTimingAndBringUp(facts.index, plan.timing, bitTiming);
            // A timing refused leaves the controller its own: up again, it runs as it did, for
            // the other programs on the bus.
            if (error != 0 && error != ENODEV) {
                const int restored = BringInterfaceUp(facts.index, nullptr);
                after = restored == 0 ? "; it is up again as it was"
                                      : "; bringing it up again as it was failed: " + ErrorText(restored);
            }
        }
        break;
    }
    if (error == ENODEV) {
        SayOnStandardError(interface + " went away while it was being prepared");
        return ILLHW;
    }
    if (error != 0) {
        SayOnStandardError(PlanFailureText(interface, facts, bitTiming, plan, error) + after);
        return OutOfResources(error) ? RESOURCE : ILLNET;
    }
    index_ = facts.index;
    return 0;
}

DriverStatus SocketCanLink::SetUpSocket(const std::string& interface, uint32_t bitRate, bool standardOnly)
{
    if (standardOnly) {
        const can_filter standardFrames{0, CAN_EFF_FLAG};
        if (setsockopt(socket_.Get(), SOL_CAN_RAW, CAN_RAW_FILTER, &standardFrames, sizeof standardFrames) != 0) {
            SayOnStandardError(interface + ": the kernel did not take the filter of standard frames: " + ErrorText(errno));
            return RESOURCE;
        }
    }
    const can_err_mask_t errors = ErrorClasses;
    const int on = 1;
    if (setsockopt(socket_.Get(), SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0 ||
        setsockopt(socket_.Get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
        SayOnStandardError(interface + ": the kernel did not take the socket's options: " + ErrorText(errno));
        return RESOURCE;
    }
    GiveReceiveBuffer(socket_.Get(), bitRate);

    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = index_;
    if (bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        SayOnStandardError(interface + ": the CAN socket could not be bound to it: " + ErrorText(error));
        return error == ENODEV ? ILLHW : OutOfResources(error) ? RESOURCE : ILLNET;
    }
    return 0;
}

void SocketCanLink::Close()
{
    if (reader_.joinable()) {
        stop_.Signal();
        reader_.join();
        stop_.Clear();
    }
    socket_ = UniqueFd();
    changes_ = UniqueFd();
    index_ = 0;
}

DriverStatus SocketCanLink::Write(const CanMsg& message)
{
    const can_frame frame = FrameFromMessage(message);
    if (send(socket_.Get(), &frame, sizeof frame, MSG_DONTWAIT) == sizeof frame)
        return 0;
    if (errno == ENETDOWN)
        return ILLNET;
    if (errno == ENODEV || errno == ENXIO)
        return ILLHW;
    return XMTFULL;
}

void SocketCanLink::Receive()
{
    pthread_setname_np(pthread_self(), "pcan_usb");
    for (size_t i = 0; i < BatchSize; ++i) {
        vectors_[i] = {&frames_[i], sizeof frames_[i]};
        headers_[i].msg_hdr.msg_iov = &vectors_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_control = controls_[i].bytes;
    }
    pollfd watched[3] = {{socket_.Get(), POLLIN, 0}, {changes_.Get(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    auto nextCount = std::chrono::steady_clock::now();
    while (true) {
        // The counters come with the news, read below; the first are where counting begins.
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextCount) {
            AskForStatistics(changes_.Get(), index_);
            nextCount = now + StatisticsInterval;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextCount - now);
        if (poll(watched, 3, int(wait.count())) < 0) {
            if (errno == EINTR)
                continue;
            InterfaceLost(ILLNET);
            return;
        }
        if (watched[2].revents != 0)
            return;
        // The socket before the news, which may tell of a return that followed its error.
        if (watched[0].revents != 0 && !Drain())
            return;
        if (watched[1].revents != 0 && !ReadNews())
            return;
    }
}

// Moves a batch of what the socket holds into the queue, one batch a wake, so that under a flood
// that never lets the socket run dry the thread still comes back to poll, where Close's request
// is seen; false once the interface is gone.
bool SocketCanLink::Drain()
{
    for (;;) {
        for (mmsghdr& header : headers_)
            header.msg_hdr.msg_controllen = sizeof(Control::bytes);
        const int received = recvmmsg(socket_.Get(), headers_.data(), BatchSize, MSG_DONTWAIT, nullptr);
        if (received < 0 && errno == ENETDOWN) {
            WentDown();  // told once, before what the socket still holds, which came before: read on
            continue;
        }
        if (received < 0 && errno != EAGAIN && errno != EINTR) {
            // ENODEV: the interface is gone and the socket no longer bound to it. Any other error
            // would come again: the thread stops rather than spin.
            InterfaceLost(ILLHW);
            return false;
        }
        if (received > 0 && down_ && heldFramesRead_)
            CameBack();  // frames flow: it is up again, whether or not netlink said so yet
        for (int i = 0; i < received; ++i)
            Take(headers_[i]);
        if (received < int(BatchSize) && faultTold_) {
            heldFramesRead_ = true;  // what it gives from now on came after
            faultTold_ = false;
        }
        return true;
    }
}

// The socket says that the interface went down.
void SocketCanLink::WentDown()
{
    InterfaceLost(ILLNET);
    down_ = true;
    heldFramesRead_ = false;
    faultTold_ = true;
    // The answer comes after any news already on its way, so the last word is the present one.
    AskAboutInterface(changes_.Get(), index_);
    asked_ = true;
}

void SocketCanLink::Take(mmsghdr& received)
{
    const can_frame& frame = frames_[&received - headers_.data()];
    if (const std::optional<uint32_t> drops = DropCountIn(received.msg_hdr); drops && *drops != drops_) {
        drops_ = *drops;
        queue_.MarkSocketOverrun();
    }
    if (received.msg_len != sizeof frame)
        return;
    if (frame.can_id & CAN_ERR_FLAG) {
        queue_.SetBusState(BusStateAfterErrorFrame(queue_.BusState(), frame));
        if (ErrorFrameReportsControllerOverrun(frame))
            Tell(losses_.OverflowReported());
        return;
    }
    CanMsg message;
    MessageFromFrame(frame, message);
    queue_.Push(message);
}

// Reads what netlink says of the interfaces; false once the link's own is gone.
bool SocketCanLink::ReadNews()
{
    while (true) {
        const ssize_t received = recv(changes_.Get(), news_.data(), news_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0) {
            if (errno == ENOBUFS) {
                // News were lost for want of room: ask what they would have said.
                AskAboutInterface(changes_.Get(), index_);
                asked_ = true;
                continue;
            }
            return true;  // EAGAIN: all read
        }
        if (size_t(received) > news_.size()) {
            AskAboutInterface(changes_.Get(), index_);  // cut off: asked again, without statistics
            asked_ = true;
            continue;
        }
        const std::span<const uint8_t> datagram = std::span(news_).first(size_t(received));
        if (const std::optional<LinkStatistics> statistics = LinkStatisticsIn(datagram, index_))
            Tell(losses_.Counted(*statistics));
        if (!Heard(LinkNewsIn(datagram, index_)))
            return false;
    }
}

void SocketCanLink::Tell(DriverStatus losses)
{
    if (losses & QOVERRUN)
        queue_.MarkSocketOverrun();
    if (losses & OVERRUN)
        queue_.MarkControllerOverrun();
}

bool SocketCanLink::Heard(const LinkNews& news)
{
    switch (news.kind) {
    case LinkNews::Kind::Nothing:
        return true;
    case LinkNews::Kind::Gone:
        InterfaceLost(ILLHW);
        return false;
    case LinkNews::Kind::Down:
        if (!down_) {
            InterfaceLost(ILLNET);
            heldFramesRead_ = false;  // until the socket has told of it and given up what it held
        }
        down_ = true;
        asked_ = false;
        return true;
    case LinkNews::Kind::Up:
        // The controller's state as netlink tells it, when the link asked for it or it came
        // back; otherwise the error frames tell it, as they come.
        if (down_ || asked_)
            queue_.SetBusState(news.state ? BusStateOfController(*news.state) : 0);
        if (down_) {
            down_ = false;
            queue_.SetInterfaceState(0);
        }
        asked_ = false;
        return true;
    }
    return true;
}

// Frames came while the interface was down: it is back, and its bus state is asked afresh.
void SocketCanLink::CameBack()
{
    down_ = false;
    queue_.SetInterfaceState(0);
    queue_.SetBusState(0);
    AskAboutInterface(changes_.Get(), index_);
    asked_ = true;
}

void SocketCanLink::InterfaceLost(DriverStatus interfaceState)
{
    queue_.SetInterfaceState(interfaceState);
    queue_.SetBusState(0);
}
