// A link over a raw CAN socket of the Linux kernel. CAN_Init prepares the interface through
// netlink on the caller's thread, with the caller's rights; the link's own thread then moves
// what the socket receives into the receive queue: frames, the bus state that error frames
// report, the kernel's drops, and the interface going down, coming back up or going away, as
// netlink tells it and as frames show it. It also reads the interface's counters a few times a
// second, for the frames lost before any socket. The thread waits on nothing but its sockets.
#pragma once

#include "FileDescriptor.h"
#include "InterfaceAnswer.h"
#include "InterfaceLosses.h"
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

    // ILLHW for no such CAN interface; ILLNET for one that could not be made to run at the bit
    // timing (down, or at another bit rate, without the right to change it, or a timing it
    // refused, after which it is up as before); NOVXD for a kernel without CAN sockets;
    // RESOURCE when no socket, memory or thread could be had. Each with one line on standard
    // error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    DriverStatus Write(const CanMsg& message) override;

private:
    static constexpr unsigned BatchSize = 64;

    DriverStatus OpenAll(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                         bool standardOnly);
    DriverStatus PrepareInterface(const std::string& interface, uint16_t bitTiming);
    DriverStatus SetUpSocket(const std::string& interface, uint32_t bitRate, bool standardOnly);

    // On the link's thread.
    void Receive();
    bool Drain();
    void WentDown();
    void Take(mmsghdr& received);
    bool ReadNews();
    bool Heard(const LinkNews& news);
    void Tell(DriverStatus losses);
    void CameBack();
    void InterfaceLost(DriverStatus interfaceState);

    ReceiveQueue& queue_;
    int index_ = 0;
    UniqueFd socket_;
    UniqueFd changes_;  // netlink's news of the interfaces
    WakeUp stop_;  // what Close signals to stop the thread
    std::thread reader_;

    // The thread's own.
    bool down_ = false;
    // While down: the socket told of the fault and has been read empty since, so that the frames
    // it gives now came after the interface was brought up again; those it held came before.
    bool heldFramesRead_ = false;
    bool faultTold_ = false;  // the socket told of the fault; what it held is still being read
    bool asked_ = false;  // a question about the interface awaits its answer
    uint32_t drops_ = 0;
    InterfaceLosses losses_;
    std::array<mmsghdr, BatchSize> headers_{};
    std::array<iovec, BatchSize> vectors_{};
    std::array<can_frame, BatchSize> frames_{};
    struct alignas(cmsghdr) Control {
        uint8_t bytes[CMSG_SPACE(sizeof(uint32_t))];
    };
    std::array<Control, BatchSize> controls_{};
    // One link message with its statistics takes about 1.5 KiB.
    std::array<uint8_t, 16384> news_{};
};
