// The text lines of a Digital Yacht iKonvert (USB) or NavLink2 (TCP), each ended by CR LF:
//
//   !PDGY,<PGN>,<priority>,<source>,<destination>,<seconds>,<payload>   a whole NMEA 2000 message
//       !PDGY,127250,2,3,255,481.734,2C20AAAAAAE=
//       PGN 0 to 262143, priority 0 to 7, source and destination 0 to 255, all decimal; seconds
//       the gateway's clock, one to six digits of seconds, '.', one to three of milliseconds
//       unpadded (482.36 is 36 ms past 482 s); the payload 0 to 223 bytes in base64 (RFC 4648,
//       padded), empty for a message without data
//   $PDGY,000000,<bus load %>,<errors>,<devices>,<uptime>,<address>,<rejected>   its status,
//       once a second; every field empty until the gateway is on the bus
//   $PDGY,ACK,<command>          a command taken: the command's words, "$PDGY," left out
//   $PDGY,NAK,<number>,<why>     a command refused
//   $PDGY,TEXT,<words>           what the gateway says of itself (the NavLink2 answers its
//                                N2NET_OFFLINE so)
//
// Commands are written as "$PDGY,<command>" and CR LF. The parser takes exactly such lines and
// refuses every other whole; the writer writes what the parser takes. Both serve the driver and
// the simulator alike.
#pragma once

#include "N2kMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The longest payload a gateway joins: a fast packet's.
inline constexpr size_t MaxIkonvertPayload = 223;
// The longest message line, without its CR LF: "!PDGY,262143,7,255,255,999999.999," and the
// base64 of 223 bytes.
inline constexpr size_t MaxIkonvertLineLength = 34 + (MaxIkonvertPayload + 2) / 3 * 4;

// A message line's message, its payload held here.
struct IkonvertMessage {
    N2kMessage message;
    uint32_t milliseconds = 0;  // the gateway's clock, below 10^9
    std::array<uint8_t, MaxIkonvertPayload> payload{};
};

// The message of `line`, without its CR LF, into `into`; false unless it is exactly a message
// line. Allocation-free.
bool ParseIkonvertMessage(std::string_view line, IkonvertMessage& into);

struct IkonvertAnswer {
    enum class Kind { Ack, Nak, Text, Status };
    Kind kind = Kind::Status;
    std::string_view words;  // Ack: the command; Nak: "<number>,<why>"; Text: the words
};

// The gateway's answer or status of `line`, without its CR LF; nothing for any other line.
std::optional<IkonvertAnswer> ParseIkonvertAnswer(std::string_view line);

// Whether `answer` answers `command` (its words after "$PDGY,"): ACK of those words or of its
// first one (the NavLink2 acknowledges N2NET_MODE,15 as N2NET_MODE), any NAK, or for
// N2NET_OFFLINE the gateway's TEXT.
bool Answers(const IkonvertAnswer& answer, std::string_view command);

// One message line with its CR LF, as a gateway writes it.
class IkonvertLineText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }

private:
    friend IkonvertLineText IkonvertLine(const N2kMessage& message, uint32_t milliseconds);
    std::array<char, MaxIkonvertLineLength + 2> chars_;
    size_t length_ = 0;
};

// The line of `message`, which ParseIkonvertMessage takes back when its fields are in range and
// its payload 0 to MaxIkonvertPayload bytes.
IkonvertLineText IkonvertLine(const N2kMessage& message, uint32_t milliseconds);
