#include "KernelFaults.h"

#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::atomic<KernelFault> Armed = KernelFault::None;
std::atomic<bool> FaultMet = false;

// What HeldReads shares with the reads it holds.
struct ReadTurnstile {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int passes = 0;  // reads let through and not yet begun
    int waiting = 0;
};
ReadTurnstile Reads;

constexpr auto HeldReadTimeout = std::chrono::seconds(20);

// The payload of the first attribute of `type` in `bytes`, or null.
uint8_t* FindAttribute(uint8_t* bytes, size_t size, unsigned short type, size_t& payloadSize)
{
    while (size >= sizeof(rtattr)) {
        rtattr header;
        std::memcpy(&header, bytes, sizeof header);
        if (header.rta_len < sizeof header || header.rta_len > size)
            return nullptr;
        if ((header.rta_type & NLA_TYPE_MASK) == type) {
            payloadSize = header.rta_len - sizeof header;
            return bytes + sizeof header;
        }
        const size_t step = std::min<size_t>(RTA_ALIGN(header.rta_len), size);
        bytes += step;
        size -= step;
    }
    return nullptr;
}

// The bit timing in a request that changes a link, or null.
uint8_t* BitTimingIn(std::vector<uint8_t>& message)
{
    const size_t start = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    nlmsghdr header;
    if (message.size() < start)
        return nullptr;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.nlmsg_type != RTM_NEWLINK)
        return nullptr;
    size_t size = message.size() - start;
    uint8_t* at = message.data() + start;
    const unsigned short path[] = {IFLA_LINKINFO, IFLA_INFO_DATA, IFLA_CAN_BITTIMING};
    for (const unsigned short type : path) {
        if ((at = FindAttribute(at, size, type, size)) == nullptr)
            return nullptr;
    }
    return size >= sizeof(can_bittiming) ? at : nullptr;
}

}  // namespace

WithKernelFault::WithKernelFault(KernelFault fault)
{
    FaultMet = false;
    Armed = fault;
}

WithKernelFault::~WithKernelFault()
{
    Armed = KernelFault::None;
}

HeldReads::HeldReads()
{
    std::lock_guard lock(Reads.mutex);
    Reads.holding = true;
    Reads.passes = 0;
}

HeldReads::~HeldReads()
{
    std::lock_guard lock(Reads.mutex);
    Reads.holding = false;
    Reads.changed.notify_all();
}

bool HeldReads::AReadWaits()
{
    std::unique_lock lock(Reads.mutex);
    return Reads.changed.wait_for(lock, HeldReadTimeout, [] { return Reads.waiting > 0; });
}

bool HeldReads::LetThrough(int count)
{
    std::unique_lock lock(Reads.mutex);
    Reads.passes += count;
    Reads.changed.notify_all();
    return Reads.changed.wait_for(lock, HeldReadTimeout, [] { return Reads.passes == 0 && Reads.waiting > 0; });
}

bool WithKernelFault::Met()
{
    return FaultMet;
}

extern "C" int socket(int domain, int type, int protocol)
{
    if (domain == AF_NETLINK && Armed == KernelFault::NoNetlinkSocket) {
        errno = EMFILE;
        return -1;
    }
    return int(syscall(SYS_socket, domain, type, protocol));
}

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t size)
{
    if (level == SOL_CAN_RAW && name == CAN_RAW_FILTER && Armed == KernelFault::StandardFilterRefused) {
        errno = ENOMEM;
        return -1;
    }
    return int(syscall(SYS_setsockopt, fd, level, name, value, size));
}

extern "C" ssize_t sendto(int fd, const void* bytes, size_t size, int flags, const sockaddr* to, socklen_t toSize)
{
    const KernelFault fault = Armed;
    if (fault == KernelFault::RegistersTimingRefused || fault == KernelFault::EveryTimingRefused) {
        std::vector<uint8_t> message(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        if (uint8_t* at = BitTimingIn(message)) {
            can_bittiming timing;
            std::memcpy(&timing, at, sizeof timing);
            if (timing.tq != 0 || fault == KernelFault::EveryTimingRefused) {
                timing.tq = timing.tq != 0 ? timing.tq : 250;
                timing.bitrate = timing.bitrate != 0 ? timing.bitrate : 250000;
                std::memcpy(at, &timing, sizeof timing);
                return syscall(SYS_sendto, fd, message.data(), size, flags, to, toSize);
            }
        }
    }
    return syscall(SYS_sendto, fd, bytes, size, flags, to, toSize);
}

// Held reads wait for the test to let them through; under EndlessDatagrams, the first message
// received stands for all the batch: once one has come, the socket is never empty. Each message
// slot's buffers are the caller's own.
extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags, timespec* timeout)
{
    {
        std::unique_lock lock(Reads.mutex);
        if (Reads.holding) {
            ++Reads.waiting;
            Reads.changed.notify_all();
            Reads.changed.wait(lock, [] { return !Reads.holding || Reads.passes > 0; });
            --Reads.waiting;
            if (Reads.holding)
                --Reads.passes;
            Reads.changed.notify_all();
        }
    }
    int received = int(syscall(SYS_recvmmsg, fd, messages, count, flags, timeout));
    if (Armed != KernelFault::EndlessDatagrams || count == 0)
        return received;
    thread_local std::vector<uint8_t> standing;
    thread_local std::vector<uint8_t> standingSender;
    if (received > 0) {
        const msghdr& first = messages[0].msg_hdr;
        const auto* bytes = static_cast<const uint8_t*>(first.msg_iov[0].iov_base);
        standing.assign(bytes, bytes + std::min<size_t>(messages[0].msg_len, first.msg_iov[0].iov_len));
        const auto* sender = static_cast<const uint8_t*>(first.msg_name);
        standingSender.assign(sender, sender + (sender != nullptr ? first.msg_namelen : 0));
    } else if (standing.empty()) {
        return received;
    }
    for (unsigned int i = unsigned(std::max(received, 0)); i < count; ++i) {
        msghdr& slot = messages[i].msg_hdr;
        std::memcpy(slot.msg_iov[0].iov_base, standing.data(), std::min(standing.size(), slot.msg_iov[0].iov_len));
        if (slot.msg_name != nullptr) {
            std::memcpy(slot.msg_name, standingSender.data(), std::min<size_t>(standingSender.size(), slot.msg_namelen));
            slot.msg_namelen = socklen_t(standingSender.size());
        }
        slot.msg_controllen = 0;
        messages[i].msg_len = unsigned(std::min(standing.size(), slot.msg_iov[0].iov_len));
    }
    FaultMet = true;
    return int(count);
}
