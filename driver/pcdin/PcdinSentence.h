// SeaSmart.Net's NMEA 0183 sentence that carries one whole NMEA 2000 message, as Chetco's
// SeaSmart gateways and Yacht Devices' YDWG-02 and YDEN-02 send it among their other sentences,
// ended by CR LF:
//
//   $PCDIN,PPPPPP,TTTTTTTT,SS,DD...*hh          $PCDIN,01F119,00000000,0F,2AAF00D1067414FF*59
//
//   PPPPPP    the PGN, six hexadecimal digits
//   TTTTTTTT  the gateway's time, up to eight digits of base 32 (1/1024 s since 2010), not read
//   SS        the source, two hexadecimal digits
//   DD...     the payload, two digits a byte, in the bus's order (fast-packet and transport frames
//             already joined)
//   hh        the XOR of every character between '$' and '*'
//
// It may come inside a TAG block (Nmea0183.h). A sentence carries neither the message's priority
// nor its destination: the message has priority 0 and goes to every device (255), as canboatjs
// reads it, so that an addressed PGN's frames show the global address; its frames are those the
// bus carried for it (MessageFrames.h).
//
// The parser takes exactly such a sentence and refuses every other line, whole; the writer writes
// what the parser takes, upper-case, its time 0. Both serve the driver and the simulator alike.
#pragma once

#include "N2kMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The sentence of the longest payload with its CR, and a TAG block before it.
inline constexpr size_t MaxPcdinLineLength = 32 + 2 * MaxN2kPayload + 256;

struct PcdinMessage {
    uint32_t pgn = 0;  // 18 bits
    uint8_t source = 0;
    size_t length = 0;  // up to MaxN2kPayload
    std::array<uint8_t, MaxN2kPayload> payload{};

    // The message as the splitter into frames takes it, priority 0 to every device; valid as long
    // as this.
    N2kMessage AsN2kMessage() const;
};

// Reads the message that `line`, without its LF (a CR before it is let go), carries into
// `message`: false for any other sentence or text, a checksum that does not match, a PGN beyond
// 18 bits or a payload beyond MaxN2kPayload, and `message` is then unspecified.
bool ParsePcdinLine(std::string_view line, PcdinMessage& message);

// The sentence of `message` with its checksum and CR LF, a line that ParsePcdinLine takes.
std::string PcdinSentence(const N2kMessage& message);
