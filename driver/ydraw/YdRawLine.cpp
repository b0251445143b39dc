#include "YdRawLine.h"

#include "DecimalDigits.h"

#include <charconv>
#include <cstring>

namespace {

constexpr size_t TimeLength = 12;  // hh:mm:ss.ddd
constexpr size_t IdDigits = 8;
constexpr uint32_t LargestId = 0x1FFFFFFF;
constexpr size_t MaxDataBytes = 8;

// Exactly `text`'s hexadecimal digits, of either case, as a number.
template <typename Number>
bool ReadHex(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<uint32_t> TimeOfDay(std::string_view text)
{
    if (text[2] != ':' || text[5] != ':' || text[8] != '.')
        return std::nullopt;
    const auto hours = DecimalDigits(text, 2, 24);
    const auto minutes = DecimalDigits(text.substr(3), 2, 60);
    const auto seconds = DecimalDigits(text.substr(6), 2, 60);
    const auto millis = DecimalDigits(text.substr(9), 3, 1000);
    if (!hours || !minutes || !seconds || !millis)
        return std::nullopt;
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1000 + *millis;
}

constexpr char UpperDigits[] = "0123456789ABCDEF";

char* Decimal2(char* out, uint32_t value)
{
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

}  // namespace

std::optional<RawFrame> ParseRawLine(std::string_view line)
{
    // Time, direction and identifier, then each byte: a fixed place for every field.
    if (line.size() < TimeLength + 3 + IdDigits + 3 || line.size() > MaxRawLineLength ||
        (line.size() - (TimeLength + 3 + IdDigits)) % 3 != 0)
        return std::nullopt;
    RawFrame frame;
    const std::optional<uint32_t> time = TimeOfDay(line);
    if (!time || line[12] != ' ' || (line[13] != 'R' && line[13] != 'T') || line[14] != ' ')
        return std::nullopt;
    frame.timeOfDayMs = *time;
    frame.direction = line[13];
    if (!ReadHex(line.substr(15, IdDigits), frame.id) || frame.id > LargestId)
        return std::nullopt;
    const std::string_view bytes = line.substr(TimeLength + 3 + IdDigits);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        if (bytes[at] != ' ' || !ReadHex(bytes.substr(at + 1, 2), frame.data[frame.length++]))
            return std::nullopt;
    }
    static_assert((MaxRawLineLength - TimeLength - 3 - IdDigits) / 3 == MaxDataBytes);
    return frame;
}

std::optional<RawFrame> ParseReceivedRawLine(std::string_view line)
{
    if (line.empty() || line.back() != '\r')
        return std::nullopt;
    return ParseRawLine(line.substr(0, line.size() - 1));
}

CanMsg MessageOfRawFrame(const RawFrame& frame)
{
    CanMsg message{};
    message.Id = frame.id;
    message.MsgType = MsgTypeExtended;
    message.Len = frame.length;
    std::memcpy(message.Data, frame.data.data(), frame.length);
    return message;
}

RawLineText RawLine(const RawFrame& frame)
{
    RawLineText text;
    char* out = text.chars_.data();
    const uint32_t seconds = frame.timeOfDayMs / 1000;
    out = Decimal2(out, seconds / 3600);
    *out++ = ':';
    out = Decimal2(out, seconds / 60 % 60);
    *out++ = ':';
    out = Decimal2(out, seconds % 60);
    *out++ = '.';
    const uint32_t millis = frame.timeOfDayMs % 1000;
    *out++ = static_cast<char>('0' + millis / 100);
    out = Decimal2(out, millis % 100);
    *out++ = ' ';
    *out++ = frame.direction;
    *out++ = ' ';
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = UpperDigits[(frame.id >> shift) & 0xF];
    for (size_t i = 0; i < frame.length; ++i) {
        *out++ = ' ';
        *out++ = UpperDigits[frame.data[i] >> 4];
        *out++ = UpperDigits[frame.data[i] & 0xF];
    }
    *out++ = '\r';
    *out++ = '\n';
    text.length_ = static_cast<size_t>(out - text.chars_.data());
    return text;
}
