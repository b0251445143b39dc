#include "CanFrameText.h"

#include "HexDigit.h"

namespace {

constexpr size_t StandardIdDigits = 3;
constexpr size_t ExtendedIdDigits = 8;
constexpr size_t MaxHexDigits = 8;
constexpr size_t MaxDecimalDigits = 19;  // within 64 bits
constexpr uint32_t LargestStandardId = 0x7FF;
constexpr uint32_t LargestExtendedId = 0x1FFFFFFF;
constexpr size_t MaxDataBytes = 8;
constexpr size_t MicrosDigits = 6;
constexpr char UpperDigits[] = "0123456789ABCDEF";

}  // namespace

std::optional<uint32_t> ReadHexNumber(std::string_view text)
{
    if (text.empty() || text.size() > MaxHexDigits)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<uint64_t> ReadDecimalNumber(std::string_view text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits || text.size() > MaxDecimalDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

bool ReadCanId(std::string_view text, CanMsg& message)
{
    const std::optional<uint32_t> id = ReadHexNumber(text);
    if (!id)
        return false;
    if (text.size() == StandardIdDigits && *id <= LargestStandardId)
        message.MsgType = MsgTypeStandard;
    else if (text.size() == ExtendedIdDigits && *id <= LargestExtendedId)
        message.MsgType = MsgTypeExtended;
    else
        return false;
    message.Id = *id;
    return true;
}

bool ReadCanData(std::string_view text, CanMsg& message)
{
    if (text.size() % 2 != 0 || text.size() > 2 * MaxDataBytes)
        return false;
    for (size_t at = 0; at < text.size(); at += 2) {
        const std::optional<uint32_t> byte = ReadHexNumber(text.substr(at, 2));
        if (!byte)
            return false;
        message.Data[message.Len++] = static_cast<uint8_t>(*byte);
    }
    return true;
}

bool ReadCanTime(std::string_view text, uint64_t& seconds, uint32_t& micros)
{
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.size() - dot - 1 != MicrosDigits)
        return false;
    const std::optional<uint64_t> whole = ReadDecimalNumber(text.substr(0, dot), MaxDecimalDigits);
    const std::optional<uint64_t> fraction = ReadDecimalNumber(text.substr(dot + 1), MicrosDigits);
    if (!whole || !fraction)
        return false;
    seconds = *whole;
    micros = static_cast<uint32_t>(*fraction);
    return true;
}

char* WriteHexDigits(char* out, uint32_t value, size_t digits)
{
    for (size_t i = digits; i > 0; --i)
        *out++ = UpperDigits[(value >> (4 * (i - 1))) & 0xF];
    return out;
}

char* WriteDecimalDigits(char* out, uint64_t value, size_t minDigits)
{
    char reversed[MaxDecimalDigits + 1];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < minDigits && count < sizeof reversed)
        reversed[count++] = '0';
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

char* WriteCanId(char* out, const CanMsg& message)
{
    const bool extended = message.MsgType & MsgTypeExtended;
    return WriteHexDigits(out, message.Id, extended ? ExtendedIdDigits : StandardIdDigits);
}

char* WriteCanData(char* out, const CanMsg& message)
{
    for (size_t i = 0; i < message.Len && i < MaxDataBytes; ++i)
        out = WriteHexDigits(out, message.Data[i], 2);
    return out;
}

char* WriteCanTime(char* out, uint64_t seconds, uint32_t micros, size_t minSecondsDigits)
{
    out = WriteDecimalDigits(out, seconds, minSecondsDigits);
    *out++ = '.';
    return WriteDecimalDigits(out, micros, MicrosDigits);
}
