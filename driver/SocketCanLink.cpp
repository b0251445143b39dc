#include "SocketCanLink.h"

#include "InterfacePlan.h"
#include "InterfaceRequests.h"
#include "SocketCanFrames.h"

#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// While the interface is down, how often the thread asks whether it is back up.
constexpr int DownRecheckMs = 250;

// The shortest frame on the bus, 29-bit identifier and no data, with its interframe space.
constexpr uint32_t BitsPerShortestFrame = 67;
// What the kernel charges a socket for each CAN frame it holds (measured on Debian 12's kernel).
constexpr uint32_t KernelBytesPerFrame = 768;

// The error classes whose frames the driver reads: what says the bus state, and the
// controller's overflow.
constexpr can_err_mask_t ErrorClasses = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;

void Say(const std::string& line)
{
    std::fprintf(stderr, "libpcan_usb: %s\n", line.c_str());
}

// Room in the kernel for one second of a full bus: beyond net.core.rmem_max only for a process
// with CAP_NET_ADMIN. The kernel doubles what it is asked for, for its own bookkeeping.
void GiveReceiveBuffer(int socketFd, uint32_t bitRate)
{
    const int request = int(bitRate / BitsPerShortestFrame * KernelBytesPerFrame / 2);
    if (setsockopt(socketFd, SOL_SOCKET, SO_RCVBUFFORCE, &request, sizeof request) != 0)
        setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
}

}  // namespace

DriverStatus SocketCanLink::Open(const std::string& interface, uint16_t bitTiming,
                                 uint32_t bitRate, bool standardOnly)
{
    if (const DriverStatus prepared = PrepareInterface(interface, bitTiming); prepared != 0)
        return prepared;
    if (const DriverStatus opened = OpenSocket(bitRate, standardOnly); opened != 0) {
        Close();
        return opened;
    }
    // Read once the socket listens, so that later changes come as error frames.
    InterfaceFacts facts;
    if (QueryInterface(index_, facts) == 0 && facts.state)
        queue_.SetBusState(BusStateOfController(*facts.state));

    down_ = false;
    drops_ = 0;
    try {
        reader_ = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
        Close();
        return RESOURCE;
    }
    return 0;
}

DriverStatus SocketCanLink::PrepareInterface(const std::string& interface, uint16_t bitTiming)
{
    InterfaceFacts facts;
    const int queried = QueryInterface(interface, facts);
    if (queried == ENODEV || (queried == 0 && !facts.isCan))
        return ILLHW;
    if (queried != 0) {
        Say(interface + ": netlink could not tell its state: " + std::strerror(queried));
        return ILLNET;
    }
    const InterfacePlan plan = PlanFor(facts, bitTiming);
    int error = 0;
    switch (plan.step) {
    case InterfaceStep::UseAsIs:
        break;
    case InterfaceStep::BringUp:
        error = BringInterfaceUp(facts.index, nullptr);
        break;
    case InterfaceStep::Configure:
        error = BringInterfaceUp(facts.index, &plan.timing);
        break;
    case InterfaceStep::Reconfigure:
        error = TakeInterfaceDown(facts.index);
        if (error == 0)
            error = BringInterfaceUp(facts.index, &plan.timing);
        break;
    }
    if (error == ENODEV)
        return ILLHW;  // gone meanwhile
    if (error != 0) {
        Say(PlanFailureText(interface, facts, bitTiming, plan, error));
        return ILLNET;
    }
    index_ = facts.index;
    return 0;
}

DriverStatus SocketCanLink::OpenSocket(uint32_t bitRate, bool standardOnly)
{
    socket_ = UniqueFd(socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW));
    if (!socket_)
        return errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT ? NOVXD : RESOURCE;
    if (!stop_.Open())
        return RESOURCE;

    if (standardOnly) {
        const can_filter standardFrames{0, CAN_EFF_FLAG};
        setsockopt(socket_.Get(), SOL_CAN_RAW, CAN_RAW_FILTER, &standardFrames, sizeof standardFrames);
    }
    const can_err_mask_t errors = ErrorClasses;
    const int on = 1;
    if (setsockopt(socket_.Get(), SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0 ||
        setsockopt(socket_.Get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
        return RESOURCE;
    GiveReceiveBuffer(socket_.Get(), bitRate);

    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = index_;
    if (bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == ENODEV ? ILLHW : ILLNET;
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
    pollfd watched[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    while (true) {
        const int ready = poll(watched, 2, down_ ? DownRecheckMs : -1);
        if (ready < 0 && errno != EINTR) {
            InterfaceLost(ILLNET);
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (ready == 0 && !InterfaceCameBack())
            return;
        if (watched[0].revents != 0 && !Drain())
            return;
    }
}

// Moves what the socket holds into the queue; false once the interface is gone.
bool SocketCanLink::Drain()
{
    while (true) {
        for (mmsghdr& header : headers_)
            header.msg_hdr.msg_controllen = sizeof(Control::bytes);
        const int received = recvmmsg(socket_.Get(), headers_.data(), BatchSize, MSG_DONTWAIT, nullptr);
        if (received < 0)
            return ReadFailed(errno);
        for (int i = 0; i < received; ++i)
            Take(headers_[i]);
        if (received < int(BatchSize))
            return true;
    }
}

bool SocketCanLink::ReadFailed(int error)
{
    if (error == EAGAIN || error == EINTR)
        return true;
    if (error == ENETDOWN) {
        InterfaceLost(ILLNET);
        down_ = true;
        return true;
    }
    // ENODEV: the interface is gone and the socket no longer bound to it. Any other error
    // would come again: the thread stops rather than spin.
    InterfaceLost(ILLHW);
    return false;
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
            queue_.MarkControllerOverrun();
        return;
    }
    CanMsg message;
    MessageFromFrame(frame, message);
    queue_.Push(message);
}

// Asked while the interface is down: false once it is gone.
bool SocketCanLink::InterfaceCameBack()
{
    InterfaceFacts facts;
    const int error = QueryInterface(index_, facts);
    if (error == ENODEV) {
        InterfaceLost(ILLHW);
        return false;
    }
    if (error == 0 && facts.up) {
        down_ = false;
        queue_.SetInterfaceState(0);
        queue_.SetBusState(facts.state ? BusStateOfController(*facts.state) : 0);
    }
    return true;
}

void SocketCanLink::InterfaceLost(DriverStatus interfaceState)
{
    queue_.SetInterfaceState(interfaceState);
    queue_.SetBusState(0);
}
