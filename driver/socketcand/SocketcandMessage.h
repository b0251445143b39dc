// socketcand's own protocol (its doc/protocol.md), as its client reads a bus in raw mode: ASCII
// messages from '<' to '>', one after another on the TCP connection, nothing between them:
//
//   < hi >                                  the server's greeting on each connection
//   < open can0 >, then < rawmode >         the client's requests, each answered
//   < ok >  or  < error WORDS >             an answer; after an error the server hangs up
//   < frame ID SECONDS.MICROSECONDS DATA >  a frame: < frame 09F11200 1502984866.421964 FF725AFF7FFF7FFD >
//   < error CLASS SECONDS.MICROSECONDS >    an error frame, where the server was started with -e
//
//   ID            three hexadecimal digits for an 11-bit identifier, eight for a 29-bit one
//   SECONDS       the server's clock, 1 to 19 decimal digits; MICROSECONDS six
//   DATA          zero to eight bytes, two hexadecimal digits each, nothing between them; no byte
//                 leaves two spaces before the '>'
//   CLASS         the error frame's class bits (CAN_ERR_BUSOFF, ...), 3 to 8 hexadecimal digits
//
// socketcand writes upper-case digits; both cases are read. It sends no remote request in raw
// mode. The parsers take exactly such a message and refuse every other whole; the writer writes
// what the parser takes. Both serve the driver and the simulator alike.
#pragma once

#include "CanDriver.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// socketcand's port, where a channel names none.
inline constexpr uint16_t DefaultSocketcandPort = 29536;
// A Linux interface's name at most (IFNAMSIZ less its NUL).
inline constexpr size_t MaxSocketcandBusLength = 15;
inline constexpr size_t MaxSocketcandSecondsDigits = 19;
// The longest frame message, from its '<' up to its '>': an extended identifier, eight bytes.
inline constexpr size_t MaxSocketcandFrameLength = 8 + 8 + 1 + MaxSocketcandSecondsDigits + 1 + 6 + 1 + 16 + 1;
// What the link reads up to a '>' at most: room for the server's longer answers, and for a
// message broken off before a whole one.
inline constexpr size_t MaxSocketcandPieceLength = 255;

// Where a channel's server is: tcp://HOST[:PORT]/BUS, HOST a name or an address (an IPv6 one in
// brackets), BUS the server's interface name, 1 to 15 printable characters without a blank,
// '/', '<' or '>'.
struct SocketcandPlace {
    std::string host;
    uint16_t port = DefaultSocketcandPort;
    std::string bus;

    // By host, port and bus: the order in which a line lists them.
    auto operator<=>(const SocketcandPlace&) const = default;
};
std::optional<SocketcandPlace> ParseSocketcandPlace(std::string_view interface);
// The place as a channel's interface names it.
std::string SocketcandPlaceText(const SocketcandPlace& place);
bool IsSocketcandBus(std::string_view name);

// The message that the bytes read up to a '>' (without it) end: from their last '<'; empty
// where there is none. What came before it is no message.
std::string_view SocketcandMessageIn(std::string_view piece);

struct SocketcandFrame {
    uint64_t seconds = 0;  // below 10^19
    uint32_t micros = 0;   // below 1 000 000
    CanMsg message{};      // MsgTypeStandard or MsgTypeExtended; zeros beyond Len
};

// The frame that `message` (from its '<', without its '>') is; nothing unless exactly one.
std::optional<SocketcandFrame> ParseSocketcandFrame(std::string_view message);
// The class bits of the error frame that `message` is; nothing unless exactly one.
std::optional<uint32_t> ParseSocketcandErrorFrame(std::string_view message);

// One frame message's text, with its '>'.
class SocketcandFrameText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }

private:
    friend SocketcandFrameText SocketcandFrameMessage(const SocketcandFrame& frame);
    std::array<char, MaxSocketcandFrameLength + 1> chars_;
    size_t length_ = 0;
};

// The message of `frame` (a classic data frame, its time within the bounds above), which
// ParseSocketcandFrame takes, ended by its '>'.
SocketcandFrameText SocketcandFrameMessage(const SocketcandFrame& frame);
