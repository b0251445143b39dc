#include "MxpgnSentence.h"

#include "CanFrameText.h"
#include "MessageFrames.h"
#include "Nmea0183.h"

#include <cstring>
#include <string>

namespace {

constexpr std::string_view Head = "$MXPGN,";
constexpr size_t PgnDigits = 6;
constexpr size_t AttributeDigits = 4;
constexpr uint16_t SentByHost = 0x8000;
constexpr size_t MaxDataBytes = 8;

}  // namespace

std::optional<MxpgnFrame> ParseMxpgnLine(std::string_view line)
{
    const std::optional<std::string_view> checked = Nmea0183Fields(line, Head);
    if (!checked)
        return std::nullopt;
    // PGN, attribute and data, each in its place.
    const std::string_view fields = *checked;
    if (fields.size() < PgnDigits + 1 + AttributeDigits + 1 || fields[PgnDigits] != ',' ||
        fields[PgnDigits + 1 + AttributeDigits] != ',')
        return std::nullopt;
    const std::optional<uint32_t> pgn = ReadHexNumber(fields.substr(0, PgnDigits));
    const std::optional<uint32_t> attribute = ReadHexNumber(fields.substr(PgnDigits + 1, AttributeDigits));
    const std::string_view data = fields.substr(PgnDigits + 1 + AttributeDigits + 1);
    if (!pgn || !attribute || (*attribute & SentByHost) != 0)
        return std::nullopt;
    MxpgnFrame frame;
    frame.priority = static_cast<uint8_t>(*attribute >> 12 & 0x7);
    frame.length = static_cast<uint8_t>(*attribute >> 8 & 0xF);
    frame.source = static_cast<uint8_t>(*attribute & 0xFF);
    frame.pgn = *pgn;
    if (frame.length > MaxDataBytes || data.size() != 2u * frame.length)
        return std::nullopt;
    for (size_t i = 0; i < frame.length; ++i) {
        const std::optional<uint32_t> byte = ReadHexNumber(data.substr(2 * (frame.length - 1 - i), 2));
        if (!byte)
            return std::nullopt;
        frame.data[i] = static_cast<uint8_t>(*byte);
    }
    return frame;
}

std::optional<CanMsg> MessageOfMxpgnFrame(const MxpgnFrame& frame)
{
    N2kMessage message;
    message.priority = frame.priority;
    message.pgn = frame.pgn;
    message.source = frame.source;
    if ((frame.pgn >> 8 & 0xFF) < 240) {
        message.pgn = frame.pgn & ~0xFFu;
        message.destination = static_cast<uint8_t>(frame.pgn & 0xFF);
    }
    const std::optional<uint32_t> id = MessageIdentifier(message);
    if (!id)
        return std::nullopt;
    CanMsg record{};
    record.Id = *id;
    record.MsgType = MsgTypeExtended;
    record.Len = frame.length;
    std::memcpy(record.Data, frame.data.data(), frame.length);
    return record;
}

std::string MxpgnSentence(const MxpgnFrame& frame)
{
    std::string body(Head.substr(1));
    AppendHexField(body, frame.pgn, PgnDigits);
    body += ',';
    AppendHexField(body, uint32_t(frame.priority) << 12 | uint32_t(frame.length) << 8 | frame.source, AttributeDigits);
    body += ',';
    for (size_t i = frame.length; i-- > 0;)
        AppendHexField(body, frame.data[i], 2);
    return Nmea0183Sentence(body);
}
