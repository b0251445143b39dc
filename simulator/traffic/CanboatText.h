// canboat's text formats, one line each:
//
//   PLAIN, one frame a line:        2022-04-12T15:08:50.875Z,2,130850,4,255,8,00,0c,41,9f,00,ff,ff,0a
//   FAST, one whole message a line: 2000-01-01T00:00:00.000Z,6,126720,1,255,11,e5,98,de,05,...
//
// time, priority, PGN, source and destination in decimal, the length in decimal, then that many
// bytes in hexadecimal. The time is a date and time of day, YYYY-MM-DD, then T, a space or '-',
// then hh:mm:ss with or without a fraction, then perhaps Z or an offset (+hh:mm, +hhmm, +hh);
// or a time of day alone (hh:mm:ss.ddd); or a count of seconds (123.456). A date and time before
// 1970 is none.
#pragma once

#include "N2kMessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CanboatLine {
    bool timeOfDay = false;  // the time is a time of day alone, which starts again at midnight
    int64_t micros = 0;      // the time, in microseconds
    N2kMessage message;      // its payload in `bytes`
    // As many bytes as a line of the log's longest length can carry.
    std::array<uint8_t, 512> bytes{};
};

// Whether `text` is shaped as one of these lines: a digit first, then a comma before any blank.
bool LooksLikeCanboatLine(std::string_view text);

// Whether `text` is the comment with which a file of whole messages says so: "# format=FAST".
bool SaysFastFormat(std::string_view text);

// The line into `line`; what is wrong with it otherwise.
std::optional<std::string> ParseCanboatLine(std::string_view text, CanboatLine& line);

// A time as these lines carry it into microseconds (see above); false when it is none.
bool ParseCanboatTime(std::string_view text, int64_t& micros, bool& timeOfDay);
