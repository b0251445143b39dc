// The log format of can-utils' candump (-L on its output, -l in its files), one CAN frame a line,
// ended by LF:
//
//   (SECONDS.MICROSECONDS) INTERFACE ID#DATA     (1502984866.421964) can0 09F11200#00107AFF7FFF7FFC
//                                                (1502984866.421990) can0 123#R2
//
//   SECONDS        the sender's clock, 1 to 19 decimal digits (candump pads them to ten)
//   MICROSECONDS   six decimal digits
//   INTERFACE      the sender's interface name, 1 to 15 printable characters without a blank
//   ID             three hexadecimal digits for an 11-bit identifier, eight for a 29-bit one
//   DATA           zero to eight bytes, two hexadecimal digits each, nothing between them; or R for
//                  a remote request, followed by its length 1 to 8 when it is not 0
//
// Fields are separated by one space. candump writes upper-case digits; both cases are read. What
// candump writes of other frames (CAN FD's ##, error frames' identifiers above 29 bits, -8's
// _DLC) and any other variation (dots between bytes, blanks, a CR) is not a frame.
//
// The parser takes exactly such a line and refuses every other, whole; the writer writes what
// the parser takes. Both serve the driver and the simulator alike.
#pragma once

#include "CanDriver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr size_t MaxCandumpSecondsDigits = 19;
inline constexpr size_t MaxCandumpInterfaceLength = 15;
// The longest line, without its LF: the time, the interface, an extended identifier, eight bytes.
inline constexpr size_t MaxCandumpLineLength =
    1 + MaxCandumpSecondsDigits + 1 + 6 + 1 + 1 + MaxCandumpInterfaceLength + 1 + 8 + 1 + 16;

struct CandumpFrame {
    uint64_t seconds = 0;  // below 10^19
    uint32_t micros = 0;   // below 1 000 000
    CanMsg message{};      // MsgTypeStandard or MsgTypeExtended, plus MsgTypeRemote; zeros beyond Len
};

// The frame that `line`, without its LF, describes; nothing unless it is exactly one.
std::optional<CandumpFrame> ParseCandumpLine(std::string_view line);

// One line's text with its LF.
class CandumpLineText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }

private:
    friend CandumpLineText CandumpLine(const CandumpFrame& frame, std::string_view interface);
    std::array<char, MaxCandumpLineLength + 1> chars_;
    size_t length_ = 0;
};

// The line of `frame` (a classic frame, its time within the bounds above) as received on
// `interface` (1 to MaxCandumpInterfaceLength characters that the format allows), which
// ParseCandumpLine takes, ended by LF. Seconds are padded to ten digits, as candump pads them.
CandumpLineText CandumpLine(const CandumpFrame& frame, std::string_view interface);
