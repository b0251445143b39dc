#include "VirtualCanLine.h"

#include "ClassicFrame.h"

#include <charconv>

namespace {

constexpr std::string_view FlagLetters = "RXFBEL";  // in Qt's order, bit i is letter i
constexpr std::string_view ConnectCommand = "connect:";
constexpr std::string_view DisconnectCommand = "disconnect:";
constexpr std::string_view ChannelPrefix = "can";
constexpr size_t MaxIdentifierDigits = 10;

bool IsFdLength(size_t length)
{
    switch (length) {
    case 12: case 16: case 20: case 24: case 32: case 48: case 64:
        return true;
    default:
        return length <= MaxClassicLength;
    }
}

std::optional<uint8_t> ParseFlags(std::string_view text)
{
    uint8_t flags = 0;
    for (char letter : text) {
        const size_t bit = FlagLetters.find(letter);
        if (bit == std::string_view::npos || (flags & (1u << bit)))
            return std::nullopt;
        flags |= static_cast<uint8_t>(1u << bit);
    }
    const bool fd = flags & FrameFd;
    if ((fd && (flags & FrameRemote)) || (!fd && (flags & (FrameBitRateSwitch | FrameErrorState))))
        return std::nullopt;
    return flags;
}

std::optional<uint32_t> ParseIdentifier(std::string_view text, uint8_t flags)
{
    if (text.empty() || text.size() > MaxIdentifierDigits)
        return std::nullopt;
    uint64_t id = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        id = id * 10 + static_cast<uint64_t>(digit - '0');
    }
    if (id > ((flags & FrameExtended) ? LargestExtendedId : LargestStandardId))
        return std::nullopt;
    return static_cast<uint32_t>(id);
}

bool ParseData(std::string_view text, VirtualCanFrame& frame)
{
    const size_t length = text.size() / 2;
    if (text.size() % 2 != 0 || length > MaxFdLength ||
        ((frame.flags & FrameFd) ? !IsFdLength(length) : length > MaxClassicLength))
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char* pair = text.data() + 2 * i;
        if (std::from_chars(pair, pair + 2, frame.data[i], 16).ptr != pair + 2)
            return false;
    }
    frame.length = static_cast<uint8_t>(length);
    return true;
}

// "<channel>" after `command`, the whole line.
std::optional<int> ChannelAfter(std::string_view line, std::string_view command)
{
    if (!line.starts_with(command))
        return std::nullopt;
    return ParseChannelName(line.substr(command.size()));
}

void AppendChannelName(LineText& text, int channel)
{
    text.Append(ChannelPrefix);
    text.Append(static_cast<char>('0' + channel));
}

}  // namespace

void LineText::Append(std::string_view text)
{
    for (char c : text)
        Append(c);
}

void LineText::Append(char c)
{
    if (length_ < chars_.size())
        chars_[length_++] = c;
}

std::optional<VirtualCanFrame> ParseFrame(std::string_view text)
{
    if (text.size() > MaxLineLength)
        return std::nullopt;
    const size_t idEnd = text.find('#');
    if (idEnd == std::string_view::npos)
        return std::nullopt;
    const size_t flagsEnd = text.find('#', idEnd + 1);
    if (flagsEnd == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint8_t> flags = ParseFlags(text.substr(idEnd + 1, flagsEnd - idEnd - 1));
    if (!flags)
        return std::nullopt;
    const std::optional<uint32_t> id = ParseIdentifier(text.substr(0, idEnd), *flags);
    if (!id)
        return std::nullopt;
    VirtualCanFrame frame;
    frame.id = *id;
    frame.flags = *flags;
    if (!ParseData(text.substr(flagsEnd + 1), frame))
        return std::nullopt;
    return frame;
}

LineText FrameLine(const VirtualCanFrame& frame)
{
    static constexpr char HexDigits[] = "0123456789abcdef";
    LineText text;
    char number[MaxIdentifierDigits];
    text.Append(std::string_view(number, std::to_chars(number, number + sizeof number, frame.id).ptr - number));
    text.Append('#');
    for (size_t bit = 0; bit < FlagLetters.size(); ++bit) {
        if (frame.flags & (1u << bit))
            text.Append(FlagLetters[bit]);
    }
    text.Append('#');
    for (size_t i = 0; i < frame.length && i < MaxFdLength; ++i) {
        text.Append(HexDigits[frame.data[i] >> 4]);
        text.Append(HexDigits[frame.data[i] & 0xF]);
    }
    return text;
}

std::optional<int> ParseChannelName(std::string_view text)
{
    if (text.size() != ChannelPrefix.size() + 1 || !text.starts_with(ChannelPrefix))
        return std::nullopt;
    const int channel = text.back() - '0';
    if (channel < 0 || channel >= VirtualChannels)
        return std::nullopt;
    return channel;
}

std::optional<ClientMessage> ParseClientLine(std::string_view line)
{
    if (line.size() > MaxLineLength)
        return std::nullopt;
    if (const std::optional<int> channel = ChannelAfter(line, ConnectCommand))
        return ClientMessage{ClientMessage::Kind::Connect, *channel, {}};
    if (const std::optional<int> channel = ChannelAfter(line, DisconnectCommand))
        return ClientMessage{ClientMessage::Kind::Disconnect, *channel, {}};
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> channel = ParseChannelName(line.substr(0, colon));
    if (!channel)
        return std::nullopt;
    const std::optional<VirtualCanFrame> frame = ParseFrame(line.substr(colon + 1));
    if (!frame)
        return std::nullopt;
    return ClientMessage{ClientMessage::Kind::Frame, *channel, *frame};
}

LineText ConnectLine(int channel)
{
    LineText text;
    text.Append(ConnectCommand);
    AppendChannelName(text, channel);
    return text;
}

LineText DisconnectLine(int channel)
{
    LineText text;
    text.Append(DisconnectCommand);
    AppendChannelName(text, channel);
    return text;
}

LineText ChannelFrameLine(int channel, const VirtualCanFrame& frame)
{
    LineText text;
    AppendChannelName(text, channel);
    text.Append(':');
    text.Append(FrameLine(frame).View());
    return text;
}
