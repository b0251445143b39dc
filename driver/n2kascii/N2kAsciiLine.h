// The N2K ASCII text format of message gateways (Actisense W2K-1): one whole NMEA 2000 message a
// line, its fast-packet frames already joined, ended by LF (a CR before it is let go).
//
//   Ahhmmss.ddd SSDDP PPPPP BB...        A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF
//
//   hhmmss.ddd     the gateway's time of day, ms
//   SS DD P        source and destination, two hexadecimal digits each, and priority, one (0 to 7)
//   PPPPP          the PGN, five hexadecimal digits (at most 3FFFF)
//   BB...          the payload, 0 to 1 785 bytes, two hexadecimal digits each, unseparated
//                  (nothing after the PGN's space for a message without data)
//
// Fields are separated by one space. The gateway writes upper-case digits, canboatjs as well;
// both cases are read. The parser takes exactly such a line and refuses every other, whole; the
// writer writes what the parser takes. Both serve the driver and the simulator alike.
#pragma once

#include "N2kMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The longest line, without its end: "Ahhmmss.ddd SSDDP PPPPP " and the longest payload.
inline constexpr size_t MaxN2kAsciiLineLength = 24 + 2 * MaxN2kPayload;

// One line's message, its payload in the line's own buffer.
struct N2kAsciiLine {
    uint32_t timeOfDayMs = 0;  // below a day
    N2kMessage message;        // payload points into `bytes`
    std::array<uint8_t, MaxN2kPayload> bytes;
};

// Reads `line`, as a reader hands it on without its LF, into `parsed`: false unless it is exactly
// one N2K ASCII line, optionally ended by CR.
bool ParseN2kAsciiLine(std::string_view line, N2kAsciiLine& parsed);

// One line's text with its LF.
class N2kAsciiText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }

private:
    friend N2kAsciiText N2kAsciiLineOf(uint32_t timeOfDayMs, const N2kMessage& message);
    std::array<char, MaxN2kAsciiLineLength + 1> chars_;
    size_t length_ = 0;
};

// The line of `message` (priority up to 7, PGN of 18 bits, 0 to MaxN2kPayload bytes) at
// `timeOfDayMs`, below a day, upper-case as the gateway writes it.
N2kAsciiText N2kAsciiLineOf(uint32_t timeOfDayMs, const N2kMessage& message);
