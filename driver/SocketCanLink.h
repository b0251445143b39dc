// A link over a raw CAN socket of the Linux kernel. CAN_Init prepares the interface through
// netlink on the caller's thread, with the caller's rights; the link's own thread then moves
// what the socket receives into the receive queue: frames, the bus state that error frames
// report, the kernel's drops, and the interface going down, coming back up or going away.
#pragma once

#include "FileDescriptor.h"
#include "Link.h"
#include "ReceiveQueue.h"

#include <linux/can.h>
#include <sys/socket.h>

#include <array>
#include <thread>

class SocketCanLink : public Link {
public:
    explicit SocketCanLink(ReceiveQueue& queue) : queue_(queue) {}
    ~SocketCanLink() override { Close(); }

    // ILLHW for no such CAN interface; ILLNET, with one line on standard error, for one that
    // could not be made to run at the bit timing (down, or at another bit rate, without the
    // right to change it); NOVXD for a kernel without CAN sockets; RESOURCE when no socket or
    // thread could be had.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    DriverStatus Write(const CanMsg& message) override;

private:
    static constexpr unsigned BatchSize = 64;

    DriverStatus PrepareInterface(const std::string& interface, uint16_t bitTiming);
    DriverStatus OpenSocket(uint32_t bitRate, bool standardOnly);

    // On the link's thread.
    void Receive();
    bool Drain();
    bool ReadFailed(int error);
    void Take(mmsghdr& received);
    bool InterfaceCameBack();
    void InterfaceLost(DriverStatus interfaceState);

    ReceiveQueue& queue_;
    int index_ = 0;
    UniqueFd socket_;
    WakeUp stop_;  // what Close signals to stop the thread
    std::thread reader_;

    // The thread's own.
    bool down_ = false;
    uint32_t drops_ = 0;
    std::array<mmsghdr, BatchSize> headers_{};
    std::array<iovec, BatchSize> vectors_{};
    std::array<can_frame, BatchSize> frames_{};
    struct alignas(cmsghdr) Control {
        uint8_t bytes[CMSG_SPACE(sizeof(uint32_t))];
    };
    std::array<Control, BatchSize> controls_{};
};
