// The MiniPlex-3's NMEA 0183 sentence that carries one CAN frame, ended by CR LF:
//
//   $MXPGN,PPPPPP,AAAA,DD...*hh          $MXPGN,01F801,2801,C1308AC40C5DE343*19
//
//   PPPPPP  the PGN, six hexadecimal digits; for an addressed PGN (PDU format below 240) its low
//           byte is the frame's destination
//   AAAA    the attribute word: bit 15 0 for a frame received from the bus (1: one the host gives
//           the MiniPlex to send), bits 14-12 the priority, 11-8 the data length, 7-0 the source
//   DD...   the data, two digits a byte, the last byte first
//   hh      the XOR of every character between '$' and '*'
//
// It may come inside an NMEA 4.10 TAG block, `\s:MX01,c:1418812345*hh\$MXPGN,...`, whose own
// checksum covers what lies between its backslashes and '*'. Other sentences share the stream:
// they are no frames, and are refused at their first characters.
//
// The parser takes exactly a received frame's sentence and refuses every other line, whole; the
// writer writes what the parser takes, upper-case as the MiniPlex does. Both serve the driver
// and the simulator alike.
#pragma once

#include "CanDriver.h"
#include "Nmea0183.h"  // the sentences beside it, and its TAG block

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Longer than any sentence (82 characters at most) with its CR and the TAG block a MiniPlex puts
// before it.
inline constexpr size_t MaxMxpgnLineLength = 256;

struct MxpgnFrame {
    uint8_t priority = 0;  // 0 to 7
    uint32_t pgn = 0;      // as the sentence writes it: the destination in an addressed PGN's low byte
    uint8_t source = 0;
    uint8_t length = 0;    // 0 to 8
    std::array<uint8_t, 8> data{};  // in the bus's order

    bool operator==(const MxpgnFrame&) const = default;
};

// The received frame that `line`, without its LF (a CR before it is let go), carries; nothing
// for any other sentence or text, a checksum that does not match, or a frame the host sends.
std::optional<MxpgnFrame> ParseMxpgnLine(std::string_view line);

// The driver's record of `frame`: its 29-bit identifier, extended, its bytes, zeros beyond them;
// nothing when the PGN is beyond 18 bits.
std::optional<CanMsg> MessageOfMxpgnFrame(const MxpgnFrame& frame);

// The sentence of `frame` with its checksum and CR LF, a line that ParseMxpgnLine takes.
std::string MxpgnSentence(const MxpgnFrame& frame);
