#include "N2kAsciiLine.h"

#include "DecimalDigits.h"
#include "HexDigit.h"

namespace {

// "Ahhmmss.ddd ", "SSDDP ", "PPPPP ": a fixed place for every field before the payload.
constexpr size_t AddressAt = 12;
constexpr size_t PgnAt = 18;
constexpr size_t PayloadAt = 24;
constexpr uint32_t LargestPgn = 0x3FFFF;
constexpr uint8_t LargestPriority = 7;

// `count` hexadecimal digits at `text`, either case.
std::optional<uint32_t> Hex(std::string_view text, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// "hhmmss.ddd"
std::optional<uint32_t> TimeOfDay(std::string_view text)
{
    if (text[6] != '.')
        return std::nullopt;
    const auto hours = DecimalDigits(text, 2, 24);
    const auto minutes = DecimalDigits(text.substr(2), 2, 60);
    const auto seconds = DecimalDigits(text.substr(4), 2, 60);
    const auto millis = DecimalDigits(text.substr(7), 3, 1000);
    if (!hours || !minutes || !seconds || !millis)
        return std::nullopt;
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1000 + *millis;
}

constexpr char UpperDigits[] = "0123456789ABCDEF";

char* Hex(char* out, uint32_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *out++ = UpperDigits[(value >> shift) & 0xF];
    return out;
}

char* Decimal(char* out, uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

}  // namespace

bool ParseN2kAsciiLine(std::string_view line, N2kAsciiLine& parsed)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.size() < PayloadAt || line.size() > MaxN2kAsciiLineLength || (line.size() - PayloadAt) % 2 != 0)
        return false;
    if (line[0] != 'A' || line[AddressAt - 1] != ' ' || line[PgnAt - 1] != ' ' || line[PayloadAt - 1] != ' ')
        return false;
    const std::optional<uint32_t> time = TimeOfDay(line.substr(1));
    const std::optional<uint32_t> source = Hex(line.substr(AddressAt), 2);
    const std::optional<uint32_t> destination = Hex(line.substr(AddressAt + 2), 2);
    const std::optional<uint32_t> priority = Hex(line.substr(AddressAt + 4), 1);
    const std::optional<uint32_t> pgn = Hex(line.substr(PgnAt), 5);
    if (!time || !source || !destination || !priority || *priority > LargestPriority || !pgn || *pgn > LargestPgn)
        return false;
    const std::string_view payload = line.substr(PayloadAt);
    for (size_t i = 0; i < payload.size() / 2; ++i) {
        const std::optional<uint32_t> byte = Hex(payload.substr(2 * i), 2);
        if (!byte)
            return false;
        parsed.bytes[i] = static_cast<uint8_t>(*byte);
    }
    parsed.timeOfDayMs = *time;
    parsed.message = {static_cast<uint8_t>(*priority), *pgn, static_cast<uint8_t>(*source),
                      static_cast<uint8_t>(*destination), parsed.bytes.data(), payload.size() / 2};
    return true;
}

N2kAsciiText N2kAsciiLineOf(uint32_t timeOfDayMs, const N2kMessage& message)
{
    N2kAsciiText text;
    char* out = text.chars_.data();
    *out++ = 'A';
    const uint32_t seconds = timeOfDayMs / 1000;
    out = Decimal(out, seconds / 3600, 2);
    out = Decimal(out, seconds / 60 % 60, 2);
    out = Decimal(out, seconds % 60, 2);
    *out++ = '.';
    out = Decimal(out, timeOfDayMs % 1000, 3);
    *out++ = ' ';
    out = Hex(out, message.source, 2);
    out = Hex(out, message.destination, 2);
    out = Hex(out, message.priority, 1);
    *out++ = ' ';
    out = Hex(out, message.pgn, 5);
    *out++ = ' ';
    for (size_t i = 0; i < message.length; ++i)
        out = Hex(out, message.payload[i], 2);
    *out++ = '\n';
    text.length_ = static_cast<size_t>(out - text.chars_.data());
    return text;
}
