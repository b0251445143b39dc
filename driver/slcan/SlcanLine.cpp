#include "SlcanLine.h"

#include "HexDigit.h"

namespace {

constexpr size_t StandardIdDigits = 3;
constexpr size_t ExtendedIdDigits = 8;
constexpr size_t TimestampDigits = 4;
constexpr uint32_t MaxStandardId = 0x7FF;
constexpr uint32_t MaxExtendedId = 0x1FFFFFFF;
constexpr uint16_t TimestampPeriod = 60000;  // adapters count milliseconds modulo a minute

constexpr uint32_t BitRates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};

// The number that `digits` write; nothing unless every one is hexadecimal.
std::optional<uint32_t> HexValue(std::string_view digits)
{
    uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

void AppendHex(SlcanText& text, uint32_t value, size_t digits, bool lowerCase)
{
    const char* const alphabet = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    for (size_t shift = digits * 4; shift > 0; shift -= 4)
        text.Append(alphabet[(value >> (shift - 4)) & 0xF]);
}

}  // namespace

std::optional<CanMsg> ParseSlcanFrame(std::string_view line)
{
    if (line.empty())
        return std::nullopt;
    const char kind = line[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    if (!extended && kind != 't' && kind != 'r')
        return std::nullopt;
    const size_t idDigits = extended ? ExtendedIdDigits : StandardIdDigits;
    if (line.size() < 1 + idDigits + 1)
        return std::nullopt;
    const std::optional<uint32_t> id = HexValue(line.substr(1, idDigits));
    const char lengthDigit = line[1 + idDigits];
    if (!id || *id > (extended ? MaxExtendedId : MaxStandardId) || lengthDigit < '0' || lengthDigit > '8')
        return std::nullopt;
    const size_t length = static_cast<size_t>(lengthDigit - '0');
    const size_t dataStart = 1 + idDigits + 1;
    const size_t dataDigits = remote ? 0 : 2 * length;
    const size_t rest = line.size() - dataStart;
    if (rest != dataDigits && rest != dataDigits + TimestampDigits)
        return std::nullopt;
    if (rest != dataDigits && !HexValue(line.substr(dataStart + dataDigits)))
        return std::nullopt;

    CanMsg message{};
    message.Id = *id;
    message.MsgType = static_cast<uint8_t>((extended ? MsgTypeExtended : MsgTypeStandard) | (remote ? MsgTypeRemote : 0));
    message.Len = static_cast<uint8_t>(length);
    for (size_t i = 0; i < dataDigits / 2; ++i) {
        const std::optional<uint32_t> byte = HexValue(line.substr(dataStart + 2 * i, 2));
        if (!byte)
            return std::nullopt;
        message.Data[i] = static_cast<uint8_t>(*byte);
    }
    return message;
}

SlcanText SlcanFrameLine(const CanMsg& message, bool lowerCase, std::optional<uint16_t> timestamp)
{
    const bool extended = message.MsgType & MsgTypeExtended;
    const bool remote = message.MsgType & MsgTypeRemote;
    SlcanText text;
    text.Append(remote ? (extended ? 'R' : 'r') : (extended ? 'T' : 't'));
    AppendHex(text, message.Id, extended ? ExtendedIdDigits : StandardIdDigits, lowerCase);
    text.Append(static_cast<char>('0' + message.Len));
    for (size_t i = 0; !remote && i < message.Len; ++i)
        AppendHex(text, message.Data[i], 2, lowerCase);
    if (timestamp)
        AppendHex(text, *timestamp % TimestampPeriod, TimestampDigits, lowerCase);
    return text;
}

std::optional<uint8_t> ParseSlcanFlags(std::string_view line)
{
    if (line.size() != 3 || line[0] != 'F')
        return std::nullopt;
    const std::optional<uint32_t> flags = HexValue(line.substr(1));
    if (!flags)
        return std::nullopt;
    return static_cast<uint8_t>(*flags);
}

DriverStatus BusStateOfSlcanFlags(uint8_t flags)
{
    if (flags & SlcanErrorPassive)
        return BUSHEAVY;
    if (flags & SlcanErrorWarning)
        return BUSLIGHT;
    return 0;
}

std::optional<char> SlcanBitRateDigit(uint32_t bitRate)
{
    for (size_t i = 0; i < std::size(BitRates); ++i) {
        if (BitRates[i] == bitRate)
            return static_cast<char>('0' + i);
    }
    return std::nullopt;
}
