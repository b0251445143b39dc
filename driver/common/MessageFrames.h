// The frames the bus carried for an NMEA 2000 message that a gateway hands on whole, so that a
// message gateway's link shows frames as the other links do. Every frame is an extended data frame.
//
//   identifier      priority << 26 | the PGN's two data pages and PDU format << 16 | PS << 8 | source
//                   where PS is the destination when the PDU format is below 240 (the PGN's low
//                   byte is then none of the identifier's), and the PGN's low byte otherwise
//   0 to 8 bytes    one frame of the payload's length, unless the PGN is a fast-packet one
//   9 to 223 bytes, and 0 to 8 of a fast-packet PGN: fast-packet frames of 8 bytes, the
//                   sequence s counting 0 to 7 per identifier, n the frame's number:
//                   [s << 5 | 0, length, 6 bytes]  [s << 5 | n, 7 bytes] ... the last padded with 0xFF
//   224 to 1 785    the transport protocol's broadcast from the source to every device, priority 7
//                   (a message to one device, which the bus carried by request and clear to send,
//                   is shown so too: a gateway gives no handshake):
//                   TP.CM, PGN 60416:  [32, length low, length high, packets, 0xFF, PGN in 3 bytes LE]
//                   TP.DT, PGN 60160:  [n = 1, 2 ..., 7 bytes] ... the last padded with 0xFF
//
// Only the fast-packet sequence bits are ours, where the gateway does not pass them on.
#pragma once

#include "CanDriver.h"
#include "N2kMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// One TP.CM and 255 TP.DT.
inline constexpr size_t MaxMessageFrames = 1 + 255;

// Whether `pgn` travels as fast-packet frames whatever its length: canboat's database lists it
// so, or it is proprietary fast-packet (126720, 130816 to 131071).
bool IsFastPacketPgn(uint32_t pgn);

// The 29-bit identifier of `message`'s frames, fast-packet or single; nothing when it is not a
// message: a priority above 7 or a PGN beyond 18 bits.
std::optional<uint32_t> MessageIdentifier(const N2kMessage& message);

// Splits messages into their frames, counting each identifier's fast-packet sequence. It holds
// CountedIdentifiers counts in a fixed table; past that many identifiers, the one counted
// longest ago gives up its place (least recently used: a busy identifier keeps its count), so
// its next sequence starts at 0 again: its frames stay right.
class MessageFrames {
public:
    static constexpr size_t CountedIdentifiers = 64;

    // The frames of `message` in the order the bus carried them, valid until the next Split;
    // none when it is not a message (see MessageIdentifier, or a payload beyond MaxN2kPayload).
    // Fast-packet frames carry `sequence` (0 to 7) where the gateway told the one they had on
    // the bus, and the count's otherwise.
    std::span<const CanMsg> Split(const N2kMessage& message, std::optional<uint8_t> sequence = std::nullopt);

private:
    struct Count {
        uint32_t id = 0;
        uint8_t next = 0;
        uint64_t lastUse = 0;  // uses_ when it was last counted on
    };

    // The sequence of `id`'s next fast-packet message, counted on.
    uint8_t NextSequence(uint32_t id);
    size_t FastPacket(uint32_t id, const N2kMessage& message, std::optional<uint8_t> sequence);
    size_t Transport(const N2kMessage& message);

    std::array<Count, CountedIdentifiers> counts_{};
    size_t counted_ = 0;  // counts_ in use
    uint64_t uses_ = 0;   // sequences counted so far
    std::array<CanMsg, MaxMessageFrames> frames_{};
};
