// The virtual bus's line protocol, as Qt's virtualcan plugin speaks it over TCP, so that Qt's own
// tools share the bus with us: ASCII, one message a line, each ended by '\n'.
//
//   client to server   connect:can0       registers for the frames sent on channel can0 (or can1)
//                      disconnect:can0    unregisters; the server then closes the connection
//                      can0:<frame>       a frame sent on can0
//   server to client   <frame>            a frame that another client sent on a registered channel
//
//   <frame>   <identifier>#<flags>#<data>: the identifier in decimal, the flags as letters in any
//             order (R remote request, X extended identifier, F CAN FD, B bit-rate switch,
//             E error state indicator, L local echo), the data bytes in hexadecimal. For example
//             166793728#X#00107a is 09F11200, extended, three bytes. A remote request carries as
//             many bytes as it asks for, zeros as Qt writes them. Error frames have no form here.
//
// Qt's plugin takes whatever a peer sends; these parsers take exactly the frames a CAN bus can
// carry and refuse every other line, whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr uint8_t FrameRemote = 0x01;
inline constexpr uint8_t FrameExtended = 0x02;
inline constexpr uint8_t FrameFd = 0x04;
inline constexpr uint8_t FrameBitRateSwitch = 0x08;   // CAN FD only
inline constexpr uint8_t FrameErrorState = 0x10;      // CAN FD only
inline constexpr uint8_t FrameLocalEcho = 0x20;

inline constexpr size_t MaxFdLength = 64;
// can0 and can1, as Qt's plugin has them.
inline constexpr int VirtualChannels = 2;
// The longest message a sound peer sends: can0:<ten digits>#RXFBEL#<128 hexadecimal digits>.
inline constexpr size_t MaxLineLength = 151;

struct VirtualCanFrame {
    uint32_t id = 0;
    uint8_t flags = 0;
    uint8_t length = 0;
    std::array<uint8_t, MaxFdLength> data{};

    bool operator==(const VirtualCanFrame&) const = default;
};

// One message's text, without its '\n'.
class LineText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }
    // Characters beyond MaxLineLength are left out; no message is that long.
    void Append(std::string_view text);
    void Append(char c);

private:
    std::array<char, MaxLineLength> chars_;
    size_t length_ = 0;
};

// The frame that `text` describes; nothing unless it is exactly a frame: an identifier in range
// for its kind, each flag once and consistent (no remote CAN FD frame, no B or E without F), and
// whole bytes of data, at most 8 for a classic frame or a CAN FD length.
std::optional<VirtualCanFrame> ParseFrame(std::string_view text);
// The text of `frame`, a frame that ParseFrame takes: flags in Qt's order, data in lower case.
LineText FrameLine(const VirtualCanFrame& frame);

// The channel that "can0" or "can1" names.
std::optional<int> ParseChannelName(std::string_view text);

struct ClientMessage {
    enum class Kind { Connect, Disconnect, Frame } kind;
    int channel;
    VirtualCanFrame frame;  // for Kind::Frame
};

// What a client's line says; nothing for a line that is not exactly one of the three messages.
std::optional<ClientMessage> ParseClientLine(std::string_view line);
LineText ConnectLine(int channel);
LineText DisconnectLine(int channel);
LineText ChannelFrameLine(int channel, const VirtualCanFrame& frame);
