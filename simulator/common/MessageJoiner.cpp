#include "MessageJoiner.h"

#include "MessageFrames.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t TransportConnection = 60416;
constexpr uint32_t TransportData = 60160;
constexpr size_t FirstFrameBytes = 6;
constexpr size_t NextFrameBytes = 7;

}  // namespace

std::optional<N2kMessage> MessageJoiner::Take(const CanMsg& frame)
{
    if (!(frame.MsgType & MsgTypeExtended) || (frame.MsgType & MsgTypeRemote))
        return std::nullopt;
    N2kMessage message;
    message.priority = static_cast<uint8_t>(frame.Id >> 26 & 0x7);
    message.source = static_cast<uint8_t>(frame.Id & 0xFF);
    const uint8_t format = static_cast<uint8_t>(frame.Id >> 16 & 0xFF);
    message.pgn = frame.Id >> 8 & 0x3FFFF;
    if (format < 240) {
        message.destination = static_cast<uint8_t>(frame.Id >> 8 & 0xFF);
        message.pgn &= 0x3FF00;
    }
    if (message.pgn == TransportConnection || message.pgn == TransportData)
        return std::nullopt;
    if (!IsFastPacketPgn(message.pgn)) {
        std::memcpy(single_.data(), frame.Data, frame.Len);
        message.payload = single_.data();
        message.length = frame.Len;
        return message;
    }
    if (frame.Len != 8)
        return std::nullopt;
    Joining& joining = JoiningFor(frame.Id);
    const uint8_t sequence = frame.Data[0] >> 5;
    const uint8_t number = frame.Data[0] & 0x1F;
    if (number == 0) {
        joining.sequence = sequence;
        joining.length = std::min<size_t>(frame.Data[1], MaxPayload);
        joining.joined = std::min(FirstFrameBytes, joining.length);
        std::memcpy(joining.payload.data(), frame.Data + 2, joining.joined);
        joining.next = 1;
    } else if (number == joining.next && sequence == joining.sequence && joining.joined < joining.length) {
        const size_t count = std::min(NextFrameBytes, joining.length - joining.joined);
        std::memcpy(joining.payload.data() + joining.joined, frame.Data + 1, count);
        joining.joined += count;
        ++joining.next;
    } else {
        joining.next = 0;
        joining.length = 0;
        joining.joined = 0;
        return std::nullopt;
    }
    if (joining.length == 0 || joining.joined < joining.length)
        return std::nullopt;
    message.payload = joining.payload.data();
    message.length = joining.length;
    joining.length = 0;
    joining.joined = 0;
    joining.next = 0;
    return message;
}

MessageJoiner::Joining& MessageJoiner::JoiningFor(uint32_t id)
{
    for (Joining& joining : joining_) {
        if (joining.id == id)
            return joining;
    }
    joining_.push_back(Joining{id});
    return joining_.back();
}
