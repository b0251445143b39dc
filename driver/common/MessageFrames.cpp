#include "MessageFrames.h"

#include <algorithm>

namespace {

// The PGNs that canboat's PGN database lists as "Type": "Fast": docs/canboat.json of
// canboat/canboat, CANboat v6.2.0, as @canboat/ts-pgns 1.11.18 ships it, which the canboatjs
// pinned in tests/support/canboatjs brings. Sorted, each once.
constexpr uint32_t FastPacketPgns[] = {
    126208, 126464, 126720, 126983, 126984, 126985, 126986, 126987, 126988, 126996,
    126998, 127233, 127237, 127489, 127490, 127491, 127494, 127495, 127496, 127497,
    127498, 127503, 127504, 127506, 127507, 127509, 127510, 127511, 127512, 127513,
    127514, 128275, 128520, 128538, 129029, 129038, 129039, 129040, 129041, 129044,
    129045, 129284, 129285, 129301, 129302, 129538, 129540, 129541, 129542, 129545,
    129547, 129549, 129551, 129556, 129792, 129793, 129794, 129795, 129796, 129797,
    129798, 129799, 129800, 129801, 129802, 129803, 129804, 129805, 129806, 129807,
    129808, 129809, 129810, 130052, 130053, 130054, 130060, 130061, 130064, 130065,
    130066, 130067, 130068, 130069, 130070, 130071, 130072, 130073, 130074, 130320,
    130321, 130322, 130323, 130324, 130329, 130330, 130561, 130562, 130563, 130564,
    130565, 130566, 130567, 130569, 130570, 130571, 130572, 130573, 130574, 130577,
    130578, 130580, 130581, 130583, 130584, 130586, 130816, 130817, 130818, 130819,
    130820, 130821, 130822, 130823, 130824, 130825, 130826, 130827, 130828, 130829,
    130830, 130831, 130832, 130833, 130834, 130835, 130836, 130837, 130838, 130839,
    130840, 130841, 130842, 130843, 130844, 130845, 130846, 130847, 130848, 130849,
    130850, 130851, 130852, 130856, 130860, 130861, 130880, 130881, 130900, 130910,
    130911, 130912, 130913, 130918, 130921, 130939, 130944, 130945, 130946, 130947,
    130951, 131008, 131011, 131012
};
static_assert(std::ranges::is_sorted(FastPacketPgns));
static_assert(std::ranges::adjacent_find(FastPacketPgns) == std::end(FastPacketPgns));

constexpr uint32_t LargestPgn = 0x3FFFF;
constexpr uint8_t LargestPriority = 7;
constexpr uint32_t FirstPdu2Format = 240;
constexpr size_t MaxFastPacketPayload = 6 + 31 * 7;
constexpr uint8_t Everyone = 0xFF;
constexpr uint8_t Padding = 0xFF;

// The transport protocol's broadcast, as ISO 11783-3 sends it: its frames at priority 7.
constexpr uint8_t TransportPriority = 7;
constexpr uint32_t ConnectionPgn = 60416;  // TP.CM
constexpr uint32_t DataPgn = 60160;        // TP.DT
constexpr uint8_t BroadcastAnnounce = 32;  // TP.CM's control byte for BAM
constexpr size_t TransportPacketBytes = 7;

constexpr bool IsPdu1(uint32_t pgn) { return ((pgn >> 8) & 0xFF) < FirstPdu2Format; }

uint32_t Identifier(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination)
{
    const uint32_t specific = IsPdu1(pgn) ? destination : pgn & 0xFF;
    return uint32_t{priority} << 26 | (pgn & 0x3FF00) << 8 | specific << 8 | source;
}

CanMsg Frame(uint32_t id, uint8_t length)
{
    CanMsg frame{};
    frame.Id = id;
    frame.MsgType = MsgTypeExtended;
    frame.Len = length;
    return frame;
}

// `count` bytes of `from` at `to`, then padding up to the frame's end.
void FillFrom(uint8_t* to, uint8_t* end, const uint8_t* from, size_t count)
{
    to = std::copy_n(from, count, to);
    std::fill(to, end, Padding);
}

}  // namespace

bool IsFastPacketPgn(uint32_t pgn)
{
    return pgn == 126720 || (pgn >= 130816 && pgn <= 131071) || std::ranges::binary_search(FastPacketPgns, pgn);
}

std::optional<uint32_t> MessageIdentifier(const N2kMessage& message)
{
    if (message.priority > LargestPriority || message.pgn > LargestPgn)
        return std::nullopt;
    return Identifier(message.priority, message.pgn, message.source, message.destination);
}

std::span<const CanMsg> MessageFrames::Split(const N2kMessage& message, std::optional<uint8_t> sequence)
{
    const std::optional<uint32_t> id = MessageIdentifier(message);
    if (!id || message.length > MaxN2kPayload)
        return {};
    size_t count = 1;
    if (message.length > MaxFastPacketPayload) {
        count = Transport(message);
    } else if (message.length > 8 || IsFastPacketPgn(message.pgn)) {
        count = FastPacket(*id, message, sequence);
    } else {
        frames_[0] = Frame(*id, static_cast<uint8_t>(message.length));
        std::copy_n(message.payload, message.length, frames_[0].Data);
    }
    return {frames_.data(), count};
}

uint8_t MessageFrames::NextSequence(uint32_t id)
{
    const auto used = counts_.begin() + counted_;
    Count* count = std::find_if(counts_.begin(), used, [id](const Count& c) { return c.id == id; });
    if (count == used) {
        if (counted_ < counts_.size())
            ++counted_;
        else
            count = std::min_element(counts_.begin(), used,
                                     [](const Count& a, const Count& b) { return a.lastUse < b.lastUse; });
        *count = Count{id, 0, 0};
    }
    count->lastUse = ++uses_;
    const uint8_t sequence = count->next;
    count->next = (sequence + 1) & 7;
    return sequence;
}

size_t MessageFrames::FastPacket(uint32_t id, const N2kMessage& message, std::optional<uint8_t> sequence)
{
    const uint8_t bits = static_cast<uint8_t>((sequence ? *sequence & 7 : NextSequence(id)) << 5);
    CanMsg& first = frames_[0] = Frame(id, 8);
    first.Data[0] = bits;
    first.Data[1] = static_cast<uint8_t>(message.length);
    const size_t inFirst = std::min<size_t>(message.length, 6);
    FillFrom(first.Data + 2, first.Data + 8, message.payload, inFirst);
    size_t count = 1;
    for (size_t at = inFirst; at < message.length; at += 7, ++count) {
        CanMsg& frame = frames_[count] = Frame(id, 8);
        frame.Data[0] = static_cast<uint8_t>(bits | count);
        FillFrom(frame.Data + 1, frame.Data + 8, message.payload + at, std::min<size_t>(message.length - at, 7));
    }
    return count;
}

size_t MessageFrames::Transport(const N2kMessage& message)
{
    const size_t packets = (message.length + TransportPacketBytes - 1) / TransportPacketBytes;
    const uint32_t pgn = IsPdu1(message.pgn) ? message.pgn & 0x3FF00 : message.pgn;
    CanMsg& announce = frames_[0] = Frame(Identifier(TransportPriority, ConnectionPgn, message.source, Everyone), 8);
    const uint8_t control[8] = {BroadcastAnnounce,
                                static_cast<uint8_t>(message.length),
                                static_cast<uint8_t>(message.length >> 8),
                                static_cast<uint8_t>(packets),
                                Padding,
                                static_cast<uint8_t>(pgn),
                                static_cast<uint8_t>(pgn >> 8),
                                static_cast<uint8_t>(pgn >> 16)};
    std::copy_n(control, 8, announce.Data);
    const uint32_t dataId = Identifier(TransportPriority, DataPgn, message.source, Everyone);
    for (size_t packet = 1; packet <= packets; ++packet) {
        CanMsg& frame = frames_[packet] = Frame(dataId, 8);
        frame.Data[0] = static_cast<uint8_t>(packet);
        const size_t at = (packet - 1) * TransportPacketBytes;
        FillFrom(frame.Data + 1, frame.Data + 8, message.payload + at,
                 std::min(message.length - at, TransportPacketBytes));
    }
    return 1 + packets;
}
