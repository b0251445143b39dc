// What the kernel's route netlink says of one network interface, read from the bytes of its
// answer with every length checked, since they come from outside the driver.
#pragma once

#include <linux/can/netlink.h>

#include <cstdint>
#include <optional>
#include <span>

struct InterfaceFacts {
    int index = 0;
    bool isCan = false;           // a CAN interface (ARPHRD_CAN)
    bool up = false;              // brought up (IFF_UP)
    bool takesBitTiming = false;  // a CAN controller (kind "can"); vcan has no bit timing
    std::optional<can_bittiming> bitTiming;  // the controller's present one, once it was given one
    uint32_t clockHz = 0;
    std::optional<can_bittiming_const> limits;
    std::optional<uint32_t> state;  // enum can_state
};

// The answer to a question about one interface: 0 with `facts` filled from its link message,
// the error the kernel answered with instead (ENODEV: no such interface), or EBADMSG for
// bytes that hold no well-formed link message.
int ParseLinkAnswer(std::span<const uint8_t> answer, InterfaceFacts& facts);

// What the kernel last says of interface `index` in one read of a socket that follows the links'
// changes (or of the answer to a question asked there): whether it is up, and its controller's
// state, or that it is gone. Messages about other interfaces, and malformed ones, say nothing.
struct LinkNews {
    enum class Kind { Nothing, Up, Down, Gone } kind = Kind::Nothing;
    std::optional<uint32_t> state;  // enum can_state, with Up and Down
};
LinkNews LinkNewsIn(std::span<const uint8_t> datagram, int index);

// What interface `index` counted of the frames it lost before any socket, since it was
// registered, as the answer to a question about its statistics in one read of that socket says;
// none where the read holds no such answer, well formed.
struct LinkStatistics {
    uint64_t dropped = 0;   // rx_dropped: the kernel's backlog of received frames was full, or a
                            // driver had no room for them
    uint64_t overruns = 0;  // rx_over_errors and rx_fifo_errors: the controller's own receive
                            // buffer, or its driver's, overflowed
};
std::optional<LinkStatistics> LinkStatisticsIn(std::span<const uint8_t> datagram, int index);

// The answer to a change: 0 for the kernel's acknowledgement, the error it answered with
// (EPERM, EBUSY, ERANGE ...), or EBADMSG for bytes that hold no well-formed answer.
int ParseAcknowledgement(std::span<const uint8_t> answer);
