#include "Nmea0183.h"

#include "HexDigit.h"

namespace {

constexpr char UpperDigits[] = "0123456789ABCDEF";

uint8_t Checksum(std::string_view text)
{
    uint8_t sum = 0;
    for (const char c : text)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

// `text` is "BODY*hh" with hh the checksum of BODY: BODY, else nothing.
std::optional<std::string_view> Checked(std::string_view text)
{
    if (text.size() < 3 || text[text.size() - 3] != '*')
        return std::nullopt;
    const int high = HexDigitValue(text[text.size() - 2]);
    const int low = HexDigitValue(text[text.size() - 1]);
    const std::string_view body = text.substr(0, text.size() - 3);
    if (high < 0 || low < 0 || (high << 4 | low) != Checksum(body))
        return std::nullopt;
    return body;
}

std::string WithChecksum(std::string body)
{
    const uint8_t sum = Checksum(body);
    body += '*';
    body += UpperDigits[sum >> 4];
    body += UpperDigits[sum & 0xF];
    return body;
}

}  // namespace

std::optional<std::string_view> Nmea0183Fields(std::string_view line, std::string_view head)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const bool tagged = line.starts_with('\\');
    std::string_view tags;
    if (tagged) {
        const size_t close = line.find('\\', 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        tags = line.substr(1, close - 1);
        line.remove_prefix(close + 1);
    }
    if (!line.starts_with(head) || (tagged && !Checked(tags)))
        return std::nullopt;
    const std::optional<std::string_view> body = Checked(line.substr(1));
    if (!body)
        return std::nullopt;
    return body->substr(head.size() - 1);
}

void AppendHexField(std::string& body, uint32_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        body += UpperDigits[(value >> shift) & 0xF];
}

std::string Nmea0183Sentence(std::string_view body)
{
    return '$' + WithChecksum(std::string(body)) + "\r\n";
}

std::string InTagBlock(std::string_view tags, std::string_view sentence)
{
    return '\\' + WithChecksum(std::string(tags)) + '\\' + std::string(sentence);
}
