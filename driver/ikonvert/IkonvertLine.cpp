#include "IkonvertLine.h"

#include <charconv>

namespace {

constexpr std::string_view MessagePrefix = "!PDGY,";
constexpr std::string_view AnswerPrefix = "$PDGY,";
constexpr std::string_view StatusWord = "000000,";
constexpr std::string_view AckWord = "ACK,";
constexpr std::string_view NakWord = "NAK,";
constexpr std::string_view TextWord = "TEXT,";
constexpr std::string_view OfflineCommand = "N2NET_OFFLINE";
constexpr uint32_t MaxPgn = 0x3FFFF;
constexpr size_t StatusFields = 6;
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The field up to the next comma, taken off `text`; nothing when no comma follows.
std::optional<std::string_view> TakeField(std::string_view& text)
{
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = text.substr(0, comma);
    text.remove_prefix(comma + 1);
    return field;
}

// A decimal number of 1 to maxDigits digits, at most `max`.
std::optional<uint32_t> Decimal(std::string_view field, size_t maxDigits, uint32_t max)
{
    uint32_t value = 0;
    if (field.empty() || field.size() > maxDigits)
        return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> Clock(std::string_view field)
{
    const size_t dot = field.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint32_t> seconds = Decimal(field.substr(0, dot), 6, 999999);
    const std::optional<uint32_t> milliseconds = Decimal(field.substr(dot + 1), 3, 999);
    if (!seconds || !milliseconds)
        return std::nullopt;
    return *seconds * 1000 + *milliseconds;
}

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Padded base64 of 0 to MaxIkonvertPayload bytes into `into`: how many, nothing for any other text.
std::optional<size_t> DecodeBase64(std::string_view text, std::array<uint8_t, MaxIkonvertPayload>& into)
{
    if (text.size() % 4 != 0 || text.size() / 4 * 3 > (MaxIkonvertPayload + 2) / 3 * 3)
        return std::nullopt;
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    const size_t length = text.size() / 4 * 3 - padding;
    if (length > MaxIkonvertPayload)
        return std::nullopt;
    size_t out = 0;
    for (size_t at = 0; at < text.size(); at += 4) {
        uint32_t group = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            const bool pad = at + i >= text.size() - padding;
            const int sextet = pad ? (c == '=' ? 0 : -1) : Sextet(c);
            if (sextet < 0)
                return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(sextet);
        }
        for (int shift = 16; shift >= 0 && out < length; shift -= 8)
            into[out++] = static_cast<uint8_t>(group >> shift);
        // Bits beyond the last byte are zero in the one writing of a payload.
        if (at + 4 == text.size() && padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0)
            return std::nullopt;
    }
    return length;
}

// A status line's fields: empty or decimal.
bool StatusFieldsValid(std::string_view fields)
{
    for (size_t i = 0; i < StatusFields; ++i) {
        const size_t comma = fields.find(',');
        const std::string_view field = i + 1 < StatusFields ? fields.substr(0, comma) : fields;
        if ((i + 1 < StatusFields) == (comma == std::string_view::npos))
            return false;
        if (!field.empty() && !Decimal(field, 10, UINT32_MAX))
            return false;
        if (i + 1 < StatusFields)
            fields.remove_prefix(comma + 1);
    }
    return true;
}

template <size_t N>
void Append(std::array<char, N>& chars, size_t& length, uint32_t value)
{
    length = static_cast<size_t>(std::to_chars(chars.data() + length, chars.data() + N, value).ptr - chars.data());
}

}  // namespace

bool ParseIkonvertMessage(std::string_view line, IkonvertMessage& into)
{
    if (!line.starts_with(MessagePrefix))
        return false;
    line.remove_prefix(MessagePrefix.size());
    const auto pgnField = TakeField(line);
    const auto priorityField = TakeField(line);
    const auto sourceField = TakeField(line);
    const auto destinationField = TakeField(line);
    const auto clockField = TakeField(line);
    if (!clockField)
        return false;
    const std::optional<uint32_t> pgn = Decimal(*pgnField, 6, MaxPgn);
    const std::optional<uint32_t> priority = Decimal(*priorityField, 1, 7);
    const std::optional<uint32_t> source = Decimal(*sourceField, 3, 255);
    const std::optional<uint32_t> destination = Decimal(*destinationField, 3, 255);
    const std::optional<uint32_t> clock = Clock(*clockField);
    if (!pgn || !priority || !source || !destination || !clock)
        return false;
    const std::optional<size_t> length = DecodeBase64(line, into.payload);
    if (!length)
        return false;
    into.message = N2kMessage{static_cast<uint8_t>(*priority), *pgn, static_cast<uint8_t>(*source),
                              static_cast<uint8_t>(*destination), into.payload.data(), *length};
    into.milliseconds = *clock;
    return true;
}

std::optional<IkonvertAnswer> ParseIkonvertAnswer(std::string_view line)
{
    if (!line.starts_with(AnswerPrefix))
        return std::nullopt;
    line.remove_prefix(AnswerPrefix.size());
    if (line.starts_with(StatusWord)) {
        if (!StatusFieldsValid(line.substr(StatusWord.size())))
            return std::nullopt;
        return IkonvertAnswer{IkonvertAnswer::Kind::Status, line.substr(StatusWord.size())};
    }
    const std::pair<std::string_view, IkonvertAnswer::Kind> words[] = {
        {AckWord, IkonvertAnswer::Kind::Ack}, {NakWord, IkonvertAnswer::Kind::Nak}, {TextWord, IkonvertAnswer::Kind::Text}};
    for (const auto& [word, kind] : words) {
        if (line.starts_with(word) && line.size() > word.size() &&
            line.find_first_of("$!") == std::string_view::npos)
            return IkonvertAnswer{kind, line.substr(word.size())};
    }
    return std::nullopt;
}

bool Answers(const IkonvertAnswer& answer, std::string_view command)
{
    switch (answer.kind) {
    case IkonvertAnswer::Kind::Ack:
        return answer.words == command || answer.words == command.substr(0, command.find(','));
    case IkonvertAnswer::Kind::Nak:
        return true;
    case IkonvertAnswer::Kind::Text:
        return command == OfflineCommand;
    case IkonvertAnswer::Kind::Status:
        return false;
    }
    return false;
}

IkonvertLineText IkonvertLine(const N2kMessage& message, uint32_t milliseconds)
{
    IkonvertLineText text;
    auto& chars = text.chars_;
    size_t& length = text.length_;
    MessagePrefix.copy(chars.data(), MessagePrefix.size());
    length = MessagePrefix.size();
    const uint32_t fields[] = {message.pgn, message.priority, message.source, message.destination};
    for (const uint32_t field : fields) {
        Append(chars, length, field);
        chars[length++] = ',';
    }
    Append(chars, length, milliseconds / 1000);
    chars[length++] = '.';
    Append(chars, length, milliseconds % 1000);
    chars[length++] = ',';
    const size_t bytes = std::min(message.length, MaxIkonvertPayload);
    for (size_t at = 0; at < bytes; at += 3) {
        const size_t count = std::min<size_t>(3, bytes - at);
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < count ? message.payload[at + i] : 0u);
        for (size_t i = 0; i < 4; ++i)
            chars[length++] = i <= count ? Alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    chars[length++] = '\r';
    chars[length++] = '\n';
    return text;
}
