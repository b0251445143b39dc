#include "CandumpLine.h"

#include "HexDigit.h"

#include <algorithm>

namespace {

constexpr size_t MicrosDigits = 6;
constexpr size_t StandardIdDigits = 3;
constexpr size_t ExtendedIdDigits = 8;
constexpr size_t PaddedSecondsDigits = 10;
constexpr uint32_t LargestStandardId = 0x7FF;
constexpr uint32_t LargestExtendedId = 0x1FFFFFFF;
constexpr size_t MaxDataBytes = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `text`'s decimal digits, between 1 and `maxDigits` of them.
std::optional<uint64_t> ReadDecimal(std::string_view text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Exactly `text`'s hexadecimal digits, of either case.
std::optional<uint32_t> ReadHex(std::string_view text)
{
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

bool IsInterfaceName(std::string_view text)
{
    return !text.empty() && text.size() <= MaxCandumpInterfaceLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '#'; });
}

// "ID": the kind and the identifier into `message`.
bool ReadId(std::string_view text, CanMsg& message)
{
    const std::optional<uint32_t> id = ReadHex(text);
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

// "DATA": the bytes, or a remote request's length, into `message`.
bool ReadData(std::string_view text, CanMsg& message)
{
    if (text.starts_with('R')) {
        message.MsgType |= MsgTypeRemote;
        if (text.size() == 1)
            return true;
        if (text.size() != 2 || text[1] < '1' || text[1] > '8')
            return false;
        message.Len = static_cast<uint8_t>(text[1] - '0');
        return true;
    }
    if (text.size() % 2 != 0 || text.size() > 2 * MaxDataBytes)
        return false;
    for (size_t at = 0; at < text.size(); at += 2) {
        const std::optional<uint32_t> byte = ReadHex(text.substr(at, 2));
        if (!byte)
            return false;
        message.Data[message.Len++] = static_cast<uint8_t>(*byte);
    }
    return true;
}

constexpr char UpperDigits[] = "0123456789ABCDEF";

char* WriteDecimal(char* out, uint64_t value, size_t minDigits)
{
    char digits[MaxCandumpSecondsDigits];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < minDigits)
        digits[count++] = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

char* WriteHex(char* out, uint32_t value, size_t digits)
{
    for (size_t i = digits; i > 0; --i)
        *out++ = UpperDigits[(value >> (4 * (i - 1))) & 0xF];
    return out;
}

}  // namespace

std::optional<CandumpFrame> ParseCandumpLine(std::string_view line)
{
    if (line.size() > MaxCandumpLineLength || !line.starts_with('('))
        return std::nullopt;
    const size_t close = line.find(") ");
    const size_t dot = line.find('.');
    if (close == std::string_view::npos || dot == std::string_view::npos || dot > close ||
        close - dot - 1 != MicrosDigits)
        return std::nullopt;
    CandumpFrame frame;
    const std::optional<uint64_t> seconds = ReadDecimal(line.substr(1, dot - 1), MaxCandumpSecondsDigits);
    const std::optional<uint64_t> micros = ReadDecimal(line.substr(dot + 1, MicrosDigits), MicrosDigits);
    if (!seconds || !micros)
        return std::nullopt;
    frame.seconds = *seconds;
    frame.micros = static_cast<uint32_t>(*micros);

    const std::string_view rest = line.substr(close + 2);
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos || !IsInterfaceName(rest.substr(0, space)))
        return std::nullopt;
    const std::string_view text = rest.substr(space + 1);
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos || !ReadId(text.substr(0, hash), frame.message) ||
        !ReadData(text.substr(hash + 1), frame.message))
        return std::nullopt;
    return frame;
}

CandumpLineText CandumpLine(const CandumpFrame& frame, std::string_view interface)
{
    CandumpLineText text;
    char* out = text.chars_.data();
    *out++ = '(';
    out = WriteDecimal(out, frame.seconds, PaddedSecondsDigits);
    *out++ = '.';
    out = WriteDecimal(out, frame.micros, MicrosDigits);
    *out++ = ')';
    *out++ = ' ';
    out = std::copy(interface.begin(), interface.end(), out);
    *out++ = ' ';
    const CanMsg& message = frame.message;
    const bool extended = message.MsgType & MsgTypeExtended;
    out = WriteHex(out, message.Id, extended ? ExtendedIdDigits : StandardIdDigits);
    *out++ = '#';
    if (message.MsgType & MsgTypeRemote) {
        *out++ = 'R';
        if (message.Len > 0)
            *out++ = static_cast<char>('0' + message.Len);
    } else {
        for (size_t i = 0; i < message.Len; ++i)
            out = WriteHex(out, message.Data[i], 2);
    }
    *out++ = '\n';
    text.length_ = static_cast<size_t>(out - text.chars_.data());
    return text;
}
