// The RAW text format of NMEA 2000 gateways (Yacht Devices YDWG-02, YDEN-02, YDNU-02; Actisense
// W2K-1 in its RAW ASCII mode): one CAN frame a line, ended by CR LF.
//
//   hh:mm:ss.ddd D IIIIIIII BB BB ...      00:29:58.627 R 09F11213 00 16 3A FF 7F FF 7F FD
//
//   hh:mm:ss.ddd   the gateway's time of day (UTC once it has heard the time on the bus), ms
//   D              R: a frame received from the bus; T: one the gateway itself sent onto it
//   IIIIIIII       the 29-bit identifier, eight hexadecimal digits
//   BB             one to eight data bytes, two hexadecimal digits each
//
// Fields are separated by one space. Gateways write upper-case digits, other writers (canboatjs)
// lower-case: both are read. Every frame is an extended data frame.
//
// The parser takes exactly such a line and refuses every other, whole; the writer writes what
// the parser takes, upper-case as gateways do. Both serve the driver and the simulator alike.
#pragma once

#include "CanDriver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The longest line, without its CR LF: "hh:mm:ss.ddd D IIIIIIII" and eight " BB".
inline constexpr size_t MaxRawLineLength = 23 + 8 * 3;
inline constexpr uint32_t MillisPerDay = 24 * 60 * 60 * 1000;

struct RawFrame {
    uint32_t timeOfDayMs = 0;  // below MillisPerDay
    char direction = 'R';      // 'R' or 'T'
    uint32_t id = 0;           // at most 0x1FFFFFFF
    uint8_t length = 0;        // 1 to 8
    std::array<uint8_t, 8> data{};

    bool operator==(const RawFrame&) const = default;
};

// The frame that `line`, without its CR LF, describes; nothing unless it is exactly one.
std::optional<RawFrame> ParseRawLine(std::string_view line);

// A line as a reader hands it on, without its LF: a frame only when it ends with CR and is
// exactly a RAW line before it. A lone LF, or a CR elsewhere, makes no frame.
std::optional<RawFrame> ParseReceivedRawLine(std::string_view line);

// The driver's record of `frame`: extended, its bytes, zeros beyond them.
CanMsg MessageOfRawFrame(const RawFrame& frame);

// One line's text with its CR LF.
class RawLineText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }

private:
    friend RawLineText RawLine(const RawFrame& frame);
    std::array<char, MaxRawLineLength + 2> chars_;
    size_t length_ = 0;
};

// The line of `frame`, a frame that ParseRawLine takes, ended by CR LF.
RawLineText RawLine(const RawFrame& frame);
