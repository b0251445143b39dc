#include "ActisenseFrame.h"

#include <algorithm>

namespace {

// Priority, PGN (3), destination, source, clock (4), payload length.
constexpr size_t ReceivedN2kHeader = 11;
// Priority, PGN (3), destination, payload length.
constexpr size_t SentN2kHeader = 6;
constexpr uint8_t MaxPriority = 7;
constexpr uint32_t MaxPgn = 0x3FFFF;
// Each receiving channel's figures in a system status: bandwidth, load, filtered, dropped,
// then its transmit bandwidth and load; each buffer's: bandwidth, deleted, load, pointer load.
constexpr size_t ChannelFigures = 6;
constexpr size_t ChannelDropped = 3;
constexpr size_t BufferFigures = 4;
constexpr size_t BufferDeleted = 1;

uint32_t LittleEndian(std::span<const uint8_t> bytes)
{
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

}  // namespace

bool ActisenseReader::TakeByte(uint8_t byte)
{
    switch (state_) {
    case State::Seeking:
        if (byte == ActisenseDle)
            state_ = State::SeekingAfterDle;
        return false;
    case State::SeekingAfterDle:
        if (byte == ActisenseStx) {
            state_ = State::InFrame;
            length_ = 0;
            overlong_ = false;
        } else {
            state_ = State::Seeking;  // DLE DLE: an escaped byte of a frame not followed
        }
        return false;
    case State::InFrame:
        if (byte == ActisenseDle)
            state_ = State::InFrameAfterDle;
        else
            Append(byte);
        return false;
    case State::InFrameAfterDle:
        if (byte == ActisenseDle) {
            state_ = State::InFrame;
            Append(byte);
            return false;
        }
        if (byte == ActisenseStx) {  // a frame cut short: the next one starts here
            Refuse();
            state_ = State::InFrame;
            length_ = 0;
            overlong_ = false;
            return false;
        }
        state_ = State::Seeking;
        if (byte == ActisenseEtx)
            return Complete();
        Refuse();
        return false;
    }
    return false;
}

bool ActisenseReader::Append(uint8_t byte)
{
    if (length_ == body_.size()) {
        overlong_ = true;
        return false;
    }
    body_[length_++] = byte;
    return true;
}

bool ActisenseReader::Complete()
{
    // Command, length and checksum at the least. A length byte counts the data between; a length
    // of two bytes counts everything but the checksum.
    const bool longLength = length_ >= 1 && HasLongLength(body_[0]);
    const bool agrees = longLength ? length_ >= 4 && size_t(body_[1] | body_[2] << 8) == length_ - 1
                                   : length_ >= 3 && body_[1] == length_ - 3;
    if (overlong_ || !agrees) {
        Refuse();
        return false;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < length_; ++i)
        sum = static_cast<uint8_t>(sum + body_[i]);
    if (sum != 0) {
        Refuse();
        return false;
    }
    return true;
}

void ActisenseReader::Refuse()
{
    ++refused_;
}

ActisenseFrameBytes ComposeActisenseFrame(uint8_t command, std::span<const uint8_t> data)
{
    ActisenseFrameBytes frame;
    auto put = [&](uint8_t byte) { frame.bytes[frame.size++] = byte; };
    auto putEscaped = [&](uint8_t byte) {
        if (byte == ActisenseDle)
            put(byte);
        put(byte);
    };
    const bool longLength = HasLongLength(command);
    const size_t length = std::min<size_t>(data.size(), longLength ? MaxActisenseData : 255);
    put(ActisenseDle);
    put(ActisenseStx);
    putEscaped(command);
    uint8_t sum = command;
    auto putCounted = [&](uint8_t byte) {
        putEscaped(byte);
        sum = static_cast<uint8_t>(sum + byte);
    };
    if (longLength) {
        const size_t total = 3 + length;
        putCounted(static_cast<uint8_t>(total));
        putCounted(static_cast<uint8_t>(total >> 8));
    } else {
        putCounted(static_cast<uint8_t>(length));
    }
    for (size_t i = 0; i < length; ++i)
        putCounted(data[i]);
    putEscaped(static_cast<uint8_t>(-sum));
    put(ActisenseDle);
    put(ActisenseEtx);
    return frame;
}

std::optional<ReceivedN2k> ParseReceivedN2k(std::span<const uint8_t> data)
{
    if (data.size() < ReceivedN2kHeader)
        return std::nullopt;
    ReceivedN2k message;
    message.priority = data[0];
    message.pgn = LittleEndian(data.subspan(1, 3));
    message.destination = data[4];
    message.source = data[5];
    message.milliseconds = LittleEndian(data.subspan(6, 4));
    const size_t length = data[10];
    if (length > MaxActisensePayload || data.size() != ReceivedN2kHeader + length || message.priority > MaxPriority ||
        message.pgn > MaxPgn)
        return std::nullopt;
    message.payload = data.subspan(ReceivedN2kHeader);
    return message;
}

std::optional<ReceivedN2k> ParseSentN2k(std::span<const uint8_t> data)
{
    if (data.size() < SentN2kHeader)
        return std::nullopt;
    ReceivedN2k message;
    message.priority = data[0];
    message.pgn = LittleEndian(data.subspan(1, 3));
    message.destination = data[4];
    const size_t length = data[5];
    if (length > MaxActisensePayload || data.size() != SentN2kHeader + length || message.priority > MaxPriority ||
        message.pgn > MaxPgn)
        return std::nullopt;
    message.payload = data.subspan(SentN2kHeader);
    return message;
}

N2kMessage AsN2kMessage(const ReceivedN2k& message)
{
    N2kMessage n2k;
    n2k.priority = message.priority;
    n2k.pgn = message.pgn;
    n2k.source = message.source;
    n2k.destination = message.destination;
    n2k.payload = message.payload.data();
    n2k.length = message.payload.size();
    return n2k;
}

size_t WriteReceivedN2k(const ReceivedN2k& message, std::span<uint8_t, 11 + MaxActisensePayload> data)
{
    const size_t length = std::min(message.payload.size(), MaxActisensePayload);
    data[0] = message.priority;
    for (size_t i = 0; i < 3; ++i)
        data[1 + i] = static_cast<uint8_t>(message.pgn >> (8 * i));
    data[4] = message.destination;
    data[5] = message.source;
    for (size_t i = 0; i < 4; ++i)
        data[6 + i] = static_cast<uint8_t>(message.milliseconds >> (8 * i));
    data[10] = static_cast<uint8_t>(length);
    std::copy_n(message.payload.begin(), length, data.begin() + ReceivedN2kHeader);
    return ReceivedN2kHeader + length;
}

std::optional<GatewayAnswer> ParseGatewayAnswer(std::span<const uint8_t> data)
{
    if (data.size() < GatewayAnswerHeader)
        return std::nullopt;
    GatewayAnswer answer;
    answer.number = data[0];
    answer.sequence = data[1];
    answer.model = static_cast<uint16_t>(LittleEndian(data.subspan(2, 2)));
    answer.serial = LittleEndian(data.subspan(4, 4));
    answer.error = static_cast<int32_t>(LittleEndian(data.subspan(8, 4)));
    answer.data = data.subspan(GatewayAnswerHeader);
    return answer;
}

std::optional<bool> SystemStatusReportsLoss(std::span<const uint8_t> statusData)
{
    if (statusData.empty())
        return std::nullopt;
    const size_t channels = statusData[0];
    size_t at = 1;
    if (statusData.size() < at + channels * ChannelFigures + 1)
        return std::nullopt;
    bool lost = false;
    for (size_t i = 0; i < channels; ++i, at += ChannelFigures)
        lost = lost || statusData[at + ChannelDropped] != 0;
    const size_t buffers = statusData[at++];
    if (statusData.size() < at + buffers * BufferFigures)
        return std::nullopt;
    for (size_t i = 0; i < buffers; ++i, at += BufferFigures)
        lost = lost || statusData[at + BufferDeleted] != 0;
    return lost;
}

std::array<uint8_t, 3> OperatingModeCommand(uint16_t mode)
{
    return {OperatingModeNumber, static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)};
}

N2kMessage AsN2kMessage(const BusMessage& message)
{
    N2kMessage n2k;
    n2k.priority = message.priority;
    n2k.pgn = message.pgn;
    n2k.source = message.source;
    n2k.destination = message.destination;
    n2k.payload = message.payload.data();
    n2k.length = message.payload.size();
    return n2k;
}

uint8_t FastPacketSequence(const BusMessage& message)
{
    return static_cast<uint8_t>(message.control >> 5);
}

std::optional<BusMessage> ParseBusMessage(std::span<const uint8_t> data)
{
    if (data.size() < N2kMessageHeader || data.size() > MaxActisenseData)
        return std::nullopt;
    BusMessage message;
    message.destination = data[0];
    message.source = data[1];
    const uint8_t specific = data[2];
    const uint8_t format = data[3];
    message.priority = data[4] >> 2 & 0x7;
    message.pgn = uint32_t(data[4] & 0x3) << 16 | uint32_t(format) << 8 | (format < 240 ? 0 : specific);
    message.control = data[5];
    message.milliseconds = LittleEndian(data.subspan(6, 4));
    message.payload = data.subspan(N2kMessageHeader);
    return message;
}

size_t WriteBusMessage(const BusMessage& message, std::span<uint8_t, MaxActisenseData> data)
{
    const size_t length = std::min(message.payload.size(), MaxN2kPayload);
    const auto format = static_cast<uint8_t>(message.pgn >> 8);
    data[0] = message.destination;
    data[1] = message.source;
    data[2] = format < 240 ? message.destination : static_cast<uint8_t>(message.pgn);
    data[3] = format;
    data[4] = static_cast<uint8_t>((message.pgn >> 16 & 0x3) | (message.priority & 0x7) << 2);
    data[5] = message.control;
    for (size_t i = 0; i < 4; ++i)
        data[6 + i] = static_cast<uint8_t>(message.milliseconds >> (8 * i));
    std::copy_n(message.payload.begin(), length, data.begin() + N2kMessageHeader);
    return N2kMessageHeader + length;
}

std::optional<CanMsg> ParseCanFrame(std::span<const uint8_t> data)
{
    if (data.size() < CanFrameHeader || data.size() > MaxCanFrameData)
        return std::nullopt;
    const uint8_t page = data[5];
    CanMsg frame{};
    frame.Id = uint32_t(page >> 2 & 0x7) << 26 | uint32_t(page & 0x3) << 24 | uint32_t(data[4]) << 16 |
               uint32_t(data[3]) << 8 | data[2];
    frame.MsgType = MsgTypeExtended;
    frame.Len = static_cast<uint8_t>(data.size() - CanFrameHeader);
    std::copy(data.begin() + CanFrameHeader, data.end(), frame.Data);
    return frame;
}

size_t WriteCanFrame(uint32_t id, std::span<const uint8_t> payload, uint32_t milliseconds,
                     std::span<uint8_t, MaxCanFrameData> data)
{
    const size_t length = std::min<size_t>(payload.size(), 8);
    data[0] = static_cast<uint8_t>(milliseconds);
    data[1] = static_cast<uint8_t>(milliseconds >> 8);
    data[2] = static_cast<uint8_t>(id);
    data[3] = static_cast<uint8_t>(id >> 8);
    data[4] = static_cast<uint8_t>(id >> 16);
    data[5] = static_cast<uint8_t>((id >> 24 & 0x3) | (id >> 26 & 0x7) << 2);  // clock in ms, received
    std::copy_n(payload.begin(), length, data.begin() + CanFrameHeader);
    return CanFrameHeader + length;
}
