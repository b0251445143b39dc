/*
 * Three frame sources share one protocol. NextDue gives the next frame's due time in nanoseconds
 * from the start, or nothing once the source is finished, and TakeNext hands that frame over.
 * BoatTraffic fills a buffer one tick at a time from AutopilotBoat. LogReplay computes each
 * entry's offset once and adds a pass length per loop. Flood computes each due time from its frame
 * count.
 */
#include "FrameSource.h"

#include "AutopilotBoat.h"

#include <cmath>

namespace {

constexpr int64_t NanosPerMicro = 1000;
constexpr double NanosPerSecond = 1e9;
constexpr int64_t MicrosPerDay = int64_t{24} * 3600 * 1'000'000;

// The time from one timestamp to the next; a time of day far earlier is the next day's.
int64_t MicrosBetween(const LogEntry& before, const LogEntry& entry)
{
    int64_t gap = entry.micros - before.micros;
    // Example: 86,399,990,000 to 5,000 µs is a gap below −43,200,000,000, so a day is added and
    // the gap becomes 15,000 µs. Negative gaps that remain clamp to 0.
    if (before.timeOfDay && entry.timeOfDay && gap < -MicrosPerDay / 2)
        gap += MicrosPerDay;
    return gap > 0 ? gap : 0;
}

}  // namespace

std::optional<int64_t> BoatTraffic::NextDue()
{
    // Loops over ticks that add no frames, so a due time is always for a real frame.
    while (next_ == frames_.size()) {
        ++tick_;
        frames_.clear();
        next_ = 0;
        AutopilotBoat::AppendFrames(tick_, frames_);
    }
    return tick_ * AutopilotBoat::TickMicros * NanosPerMicro;
}

CanMsg BoatTraffic::TakeNext()
{
    // Filling the buffer first lets TakeNext be called without a prior NextDue.
    NextDue();
    return frames_[next_++];
}

LogReplay::LogReplay(std::vector<LogEntry> entries, double speed, bool loop)
    : entries_(std::move(entries)), offsets_(Offsets(entries_)), speed_(speed), loop_(loop)
{
}

std::vector<int64_t> LogReplay::Offsets(const std::vector<LogEntry>& entries)
{
    std::vector<int64_t> offsets;
    offsets.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == 0) {
            offsets.push_back(0);
            continue;
        }
        const LogEntry& before = entries[i - 1];
        const LogEntry& entry = entries[i];
        // Any untimed neighbour gives the fixed gap, because no real gap can be measured.
        int64_t gap = UntimedGap;
        if (before.timed && entry.timed)
            gap = MicrosBetween(before, entry) * NanosPerMicro;
        offsets.push_back(offsets.back() + gap);
    }
    return offsets;
}

std::optional<int64_t> LogReplay::NextDue()
{
    if (next_ == entries_.size()) {
        if (!loop_ || entries_.empty())
            return std::nullopt;
        next_ = 0;
        ++pass_;
    }
    // A new pass starts one UntimedGap after the last entry. The speed divides the total once, so
    // rounding does not add up across passes.
    const int64_t passLength = offsets_.back() + UntimedGap;
    return std::llround(static_cast<double>(pass_ * passLength + offsets_[next_]) / speed_);
}

CanMsg LogReplay::TakeNext()
{
    NextDue();
    return entries_[next_++].message;
}

Flood::Flood(double rate, uint32_t ids, uint8_t length, std::optional<int64_t> count)
    : rate_(rate), ids_(ids), length_(length), count_(count)
{
}

std::optional<int64_t> Flood::NextDue()
{
    if (count_ && next_ >= *count_)
        return std::nullopt;
    // Derived from the frame number alone, so frame n is due at round(n·1e9/rate) with no drift.
    return std::llround(static_cast<double>(next_) * NanosPerSecond / rate_);
}

CanMsg Flood::TakeNext()
{
    CanMsg message{};
    message.Id = FirstId + static_cast<uint32_t>(next_ % ids_);
    message.MsgType = MsgTypeExtended;
    message.Len = length_;
    for (int i = 0; i < length_; ++i)
        message.Data[i] = static_cast<uint8_t>(static_cast<uint64_t>(next_) >> (8 * i));
    ++next_;
    return message;
}
