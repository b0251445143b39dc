#include "PcdinSentence.h"

#include "CanFrameText.h"
#include "HexDigit.h"
#include "Nmea0183.h"

namespace {

constexpr std::string_view Head = "$PCDIN,";
constexpr size_t PgnDigits = 6;
constexpr size_t MaxTimeDigits = 8;
constexpr size_t SourceDigits = 2;
constexpr uint32_t MaxPgn = 0x3FFFF;

bool IsBase32Digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V') || (c >= 'a' && c <= 'v');
}

// The field before the next comma, taken off `fields`; nothing when no comma follows.
std::optional<std::string_view> NextField(std::string_view& fields)
{
    const size_t comma = fields.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = fields.substr(0, comma);
    fields.remove_prefix(comma + 1);
    return field;
}

}  // namespace

N2kMessage PcdinMessage::AsN2kMessage() const
{
    N2kMessage message;
    message.priority = 0;
    message.pgn = (pgn >> 8 & 0xFF) < 240 ? pgn & 0x3FF00 : pgn;
    message.source = source;
    message.destination = 0xFF;
    message.payload = payload.data();
    message.length = length;
    return message;
}

bool ParsePcdinLine(std::string_view line, PcdinMessage& message)
{
    std::optional<std::string_view> fields = Nmea0183Fields(line, Head);
    if (!fields)
        return false;
    const std::optional<std::string_view> pgnField = NextField(*fields);
    const std::optional<std::string_view> timeField = NextField(*fields);
    const std::optional<std::string_view> sourceField = NextField(*fields);
    if (!sourceField || pgnField->size() != PgnDigits || timeField->empty() || timeField->size() > MaxTimeDigits ||
        sourceField->size() != SourceDigits)
        return false;
    for (const char c : *timeField) {
        if (!IsBase32Digit(c))
            return false;
    }
    const std::optional<uint32_t> pgn = ReadHexNumber(*pgnField);
    const std::optional<uint32_t> source = ReadHexNumber(*sourceField);
    const std::string_view data = *fields;
    if (!pgn || *pgn > MaxPgn || !source || data.size() % 2 != 0 || data.size() / 2 > MaxN2kPayload)
        return false;
    message.pgn = *pgn;
    message.source = static_cast<uint8_t>(*source);
    message.length = data.size() / 2;
    for (size_t i = 0; i < message.length; ++i) {
        const int high = HexDigitValue(data[2 * i]);
        const int low = HexDigitValue(data[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        message.payload[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::string PcdinSentence(const N2kMessage& message)
{
    std::string body(Head.substr(1));
    AppendHexField(body, message.pgn, PgnDigits);
    body += ",00000000,";
    AppendHexField(body, message.source, SourceDigits);
    body += ',';
    body.reserve(body.size() + 2 * message.length);
    for (size_t i = 0; i < message.length; ++i)
        AppendHexField(body, message.payload[i], 2);
    return Nmea0183Sentence(body);
}
