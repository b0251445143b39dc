#include "BusWitness.h"

#include "EventLoopWait.h"
#include "ShownGrid.h"

#include <chrono>
#include <cstring>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ReceiveBufferBytes = 64 << 20;
constexpr int Batch = 64;
constexpr int64_t MostNumbers = 1 << 24;  // minutes of a full bus by identifier
constexpr auto BatchPause = std::chrono::milliseconds(20);
constexpr timeval ReadTimeout = {0, 100000};

}  // namespace

BusWitness::BusWitness(const char* interface, uint32_t firstId, int ids)
    : firstId_(firstId), arrivals_(size_t(ids))
{
    socket_ = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (socket_ < 0)
        Fail("the witness cannot open a CAN socket");
    const int on = 1;
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &ReceiveBufferBytes, sizeof ReceiveBufferBytes) != 0)
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
    setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &ReadTimeout, sizeof ReadTimeout);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = int(if_nametoindex(interface));
    if (address.can_ifindex == 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fail("the witness cannot listen on its CAN interface");
    reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
}

BusWitness::~BusWitness()
{
    Stop();
    ::close(socket_);
}

void BusWitness::Stop()
{
    if (!reader_.joinable())
        return;
    reader_.request_stop();
    reader_.join();
}

int64_t BusWitness::ArrivalOf(int id, int64_t number) const
{
    const std::vector<int64_t>& arrivals = arrivals_[size_t(id)];
    return number >= 0 && number < int64_t(arrivals.size()) ? arrivals[size_t(number)] : 0;
}

void BusWitness::Read(std::stop_token stop)
{
    can_frame frames[Batch];
    iovec buffers[Batch];
    alignas(cmsghdr) char controls[Batch][CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t))];
    mmsghdr messages[Batch];
    while (!stop.stop_requested()) {
        for (int i = 0; i < Batch; ++i) {
            buffers[i] = {&frames[i], sizeof frames[i]};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &buffers[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i];
            messages[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        const int received = recvmmsg(socket_, messages, Batch, MSG_WAITFORONE, nullptr);
        for (int i = 0; i < received; ++i) {
            int64_t arrival = 0;
            for (cmsghdr* control = CMSG_FIRSTHDR(&messages[i].msg_hdr); control != nullptr;
                 control = CMSG_NXTHDR(&messages[i].msg_hdr, control)) {
                if (control->cmsg_level != SOL_SOCKET)
                    continue;
                if (control->cmsg_type == SO_TIMESTAMPNS) {
                    timespec stamp;
                    std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
                    arrival = int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                } else if (control->cmsg_type == SO_RXQ_OVFL) {
                    uint32_t drops;
                    std::memcpy(&drops, CMSG_DATA(control), sizeof drops);
                    dropped_ = drops;
                }
            }
            Note(frames[i], arrival);
        }
        if (received < Batch)
            std::this_thread::sleep_for(BatchPause);
    }
}

void BusWitness::Note(const can_frame& frame, int64_t arrival)
{
    CanMsg message{};
    message.Id = frame.can_id & ((frame.can_id & CAN_EFF_FLAG) ? CAN_EFF_MASK : CAN_SFF_MASK);
    message.MsgType = uint8_t(((frame.can_id & CAN_EFF_FLAG) ? MsgTypeExtended : MsgTypeStandard) |
                              ((frame.can_id & CAN_RTR_FLAG) ? MsgTypeRemote : 0));
    message.Len = frame.len;
    std::memcpy(message.Data, frame.data, sizeof message.Data);
    seen_.push_back(message);
    lastArrival_ = arrival;

    const int64_t number = CarriedNumber(frame.len, frame.data);
    if (message.MsgType == MsgTypeExtended && message.Id >= firstId_ && message.Id - firstId_ < arrivals_.size() &&
        number >= 0 && number < MostNumbers) {
        std::vector<int64_t>& arrivals = arrivals_[message.Id - firstId_];
        if (int64_t(arrivals.size()) <= number)
            arrivals.resize(size_t(number) + 1, 0);
        arrivals[size_t(number)] = arrival;
    }
    ++frames_;
}
