#include "CanboatText.h"

#include "HexDigit.h"

namespace {

constexpr uint32_t LargestPgn = 0x3FFFF;
constexpr uint32_t LargestPriority = 7;
constexpr uint32_t LargestAddress = 255;
constexpr size_t MaxSecondsDigits = 12;
constexpr size_t MicrosDigits = 6;
constexpr int64_t MicrosPerSecond = 1'000'000;
constexpr size_t QuotedLength = 24;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(std::string_view text)
{
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < QuotedLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        quoted += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > QuotedLength)
        quoted += "...";
    return quoted + "'";
}

// Takes `count` digits off the front of `text` as a number; false when they are not there.
bool TakeDigits(std::string_view& text, size_t count, int& value)
{
    if (text.size() < count)
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return true;
}

bool TakeChar(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// Digits after a decimal point, as microseconds; those beyond the sixth are dropped.
bool TakeFraction(std::string_view& text, int64_t& micros)
{
    micros = 0;
    if (!TakeChar(text, '.'))
        return true;
    size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    if (digits == 0)
        return false;
    for (size_t i = 0; i < MicrosDigits; ++i)
        micros = micros * 10 + (i < digits ? text[i] - '0' : 0);
    text.remove_prefix(digits);
    return true;
}

// hh:mm:ss with an optional fraction, into microseconds from midnight.
bool TakeClock(std::string_view& text, int64_t& micros)
{
    int hours = 0, minutes = 0, seconds = 0;
    int64_t fraction = 0;
    if (!TakeDigits(text, 2, hours) || !TakeChar(text, ':') || !TakeDigits(text, 2, minutes) ||
        !TakeChar(text, ':') || !TakeDigits(text, 2, seconds) || !TakeFraction(text, fraction))
        return false;
    if (hours > 23 || minutes > 59 || seconds > 60)
        return false;
    micros = ((int64_t{hours} * 60 + minutes) * 60 + seconds) * MicrosPerSecond + fraction;
    return true;
}

// Days from 1970-01-01 to the civil date, in the proleptic Gregorian calendar.
int64_t DaysFromEpoch(int year, int month, int day)
{
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return int64_t{era} * 146097 + dayOfEra - 719468;
}

// Z, +hh:mm, +hhmm or +hh (or with '-'), into microseconds east of UTC; none is UTC too.
bool TakeZone(std::string_view& text, int64_t& offset)
{
    offset = 0;
    if (text.empty() || TakeChar(text, 'Z'))
        return true;
    const char sign = text.front();
    if (sign != '+' && sign != '-')
        return false;
    text.remove_prefix(1);
    int hours = 0, minutes = 0;
    if (!TakeDigits(text, 2, hours))
        return false;
    if (!text.empty()) {
        TakeChar(text, ':');
        if (!TakeDigits(text, 2, minutes))
            return false;
    }
    if (hours > 14 || minutes > 59)
        return false;
    offset = (int64_t{hours} * 60 + minutes) * 60 * MicrosPerSecond * (sign == '-' ? -1 : 1);
    return true;
}

bool TakeDateTime(std::string_view& text, int64_t& micros)
{
    int year = 0, month = 0, day = 0;
    int64_t clock = 0, offset = 0;
    if (!TakeDigits(text, 4, year) || !TakeChar(text, '-') || !TakeDigits(text, 2, month) ||
        !TakeChar(text, '-') || !TakeDigits(text, 2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (!TakeChar(text, 'T') && !TakeChar(text, ' ') && !TakeChar(text, '-'))
        return false;
    if (!TakeClock(text, clock) || !TakeZone(text, offset))
        return false;
    micros = DaysFromEpoch(year, month, day) * 86400 * MicrosPerSecond + clock - offset;
    return micros >= 0;  // as a log's times are, from 1970 on
}

bool TakeSeconds(std::string_view& text, int64_t& micros)
{
    size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    if (digits == 0 || digits > MaxSecondsDigits)
        return false;
    int64_t seconds = 0;
    for (size_t i = 0; i < digits; ++i)
        seconds = seconds * 10 + (text[i] - '0');
    text.remove_prefix(digits);
    int64_t fraction = 0;
    if (!TakeFraction(text, fraction))
        return false;
    micros = seconds * MicrosPerSecond + fraction;
    return true;
}

// A whole decimal number up to `largest`.
bool ReadDecimal(std::string_view text, uint32_t largest, uint32_t& value)
{
    if (text.empty() || text.size() > 7)
        return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= largest;
}

// Takes the text up to the next comma, and the comma, off the front of `text`.
std::string_view NextField(std::string_view& text)
{
    const size_t comma = text.find(',');
    const std::string_view field = text.substr(0, comma);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    return field;
}

}  // namespace

bool LooksLikeCanboatLine(std::string_view text)
{
    if (text.empty() || !IsDigit(text.front()))
        return false;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    // A blank only where a date and its time of day meet.
    const std::string_view time = text.substr(0, comma);
    const size_t blank = time.find_first_of(" \t");
    return blank == std::string_view::npos || (blank == 10 && time[4] == '-');
}

bool SaysFastFormat(std::string_view text)
{
    if (!text.starts_with('#'))
        return false;
    text.remove_prefix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text.starts_with("format=FAST");
}

bool ParseCanboatTime(std::string_view text, int64_t& micros, bool& timeOfDay)
{
    std::string_view rest = text;
    timeOfDay = false;
    if (text.size() > 4 && text[4] == '-') {
        if (!TakeDateTime(rest, micros))
            return false;
    } else if (text.size() > 2 && text[2] == ':') {
        if (!TakeClock(rest, micros))
            return false;
        timeOfDay = true;
    } else if (!TakeSeconds(rest, micros)) {
        return false;
    }
    return rest.empty();
}

std::optional<std::string> ParseCanboatLine(std::string_view text, CanboatLine& line)
{
    std::string_view rest = text;
    const std::string_view time = NextField(rest);
    if (!ParseCanboatTime(time, line.micros, line.timeOfDay))
        return "time " + Quoted(time) + " is not YYYY-MM-DDThh:mm:ss.ddd (perhaps with Z or an offset), "
               "hh:mm:ss.ddd or seconds";
    struct Header {
        const char* name;
        uint32_t largest;
        uint32_t value = 0;
    } header[] = {{"priority", LargestPriority}, {"PGN", LargestPgn}, {"source", LargestAddress},
                  {"destination", LargestAddress}, {"length", uint32_t(line.bytes.size())}};
    for (Header& field : header) {
        if (rest.empty())
            return "the line ends before its " + std::string(field.name);
        const std::string_view value = NextField(rest);
        if (!ReadDecimal(value, field.largest, field.value))
            return std::string(field.name) + " " + Quoted(value) + " is not a number from 0 to " +
                   std::to_string(field.largest);
    }
    const uint32_t length = header[4].value;
    for (uint32_t i = 0; i < length; ++i) {
        if (rest.empty())
            return "length " + std::to_string(length) + " announces " + std::to_string(length) +
                   " bytes, the line has " + std::to_string(i);
        const std::string_view byte = NextField(rest);
        if (byte.empty() || byte.size() > 2 || HexDigitValue(byte[0]) < 0 ||
            (byte.size() == 2 && HexDigitValue(byte[1]) < 0))
            return "byte " + Quoted(byte) + " is not hexadecimal";
        line.bytes[i] = static_cast<uint8_t>(byte.size() == 1 ? HexDigitValue(byte[0])
                                                              : HexDigitValue(byte[0]) << 4 | HexDigitValue(byte[1]));
    }
    if (!rest.empty())
        return "more bytes than the length " + std::to_string(length) + " announces";
    line.message = N2kMessage{static_cast<uint8_t>(header[0].value), header[1].value,
                              static_cast<uint8_t>(header[2].value), static_cast<uint8_t>(header[3].value),
                              line.bytes.data(), length};
    return std::nullopt;
}
