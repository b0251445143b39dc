// The messages a gateway joins from the bus's frames, as an iKonvert or an NGT-1 does before it
// hands them on: a single frame is its message; a fast-packet PGN's frames (IsFastPacketPgn) are joined, per
// identifier, from the first frame's length; a frame out of turn drops what was joined of its
// message. The transport protocol's frames are left out. Free of Qt, so that tests take it alone.
#pragma once

#include "CanDriver.h"
#include "N2kMessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class MessageJoiner {
public:
    // A fast packet's most: 6 bytes in its first frame, 7 in each of 31 more.
    static constexpr size_t MaxPayload = 223;

    // The message that `frame`, an extended data frame, completes; valid until the next Take.
    std::optional<N2kMessage> Take(const CanMsg& frame);

private:
    struct Joining {
        uint32_t id = 0;
        uint8_t sequence = 0;
        uint8_t next = 0;    // the frame number awaited
        size_t length = 0;   // of the whole message
        size_t joined = 0;
        std::array<uint8_t, MaxPayload> payload{};
    };

    Joining& JoiningFor(uint32_t id);

    std::vector<Joining> joining_;
    std::array<uint8_t, 8> single_{};
};
