#include "FrameSource.h"

#include "AutopilotBoat.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int64_t NanosPerMicro = 1000;
constexpr int64_t NanosPerMilli = 1'000'000;
constexpr double NanosPerSecond = 1e9;

// Times far out stop at the largest one rather than wrap round.
int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

int64_t Scaled(int64_t nanos, double speed)
{
    const double scaled = static_cast<double>(nanos) / speed;
    return scaled < 9e18 ? std::llround(scaled) : INT64_MAX;
}

}  // namespace

int TimerWaitMs(int64_t waitNs)
{
    if (waitNs <= 0)
        return 0;
    return static_cast<int>(std::min(LongestWaitMs, waitNs / NanosPerMilli + (waitNs % NanosPerMilli != 0)));
}

std::optional<int64_t> BoatTraffic::NextDue()
{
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
    NextDue();
    return frames_[next_++];
}

LogReplay::LogReplay(std::unique_ptr<LogReader> reader, double speed, bool loop)
    : reader_(std::move(reader)), speed_(speed), loop_(loop)
{
}

std::optional<int64_t> LogReplay::NextDue()
{
    if (!next_ && (ended_ || !ReadNext())) {
        ended_ = true;
        return std::nullopt;
    }
    return due_;
}

CanMsg LogReplay::TakeNext()
{
    NextDue();
    const CanMsg message = next_.value_or(CanMsg{});
    next_.reset();
    return message;
}

bool LogReplay::ReadNext()
{
    LogEntry entry;
    for (;;) {
        switch (reader_->Next(entry)) {
        case LogReader::Result::Frame: {
            const std::optional<int64_t> gap = reader_->GapMicros();
            const int64_t nanos = !started_ ? 0 : gap ? *gap * NanosPerMicro : UntimedGap;
            due_ = SaturatingAdd(due_, Scaled(nanos, speed_));
            started_ = true;
            playedThisPass_ = true;
            next_ = entry.message;
            return true;
        }
        case LogReader::Result::End:
            if (!loop_ || !playedThisPass_)
                return false;
            if (!reader_->Rewind()) {
                endCode_ = ExitNoLog;
                return false;
            }
            playedThisPass_ = false;
            break;
        case LogReader::Result::Malformed:
            endCode_ = ExitBadLog;
            return false;
        case LogReader::Result::Unreadable:
            endCode_ = ExitNoLog;
            return false;
        }
    }
}

Flood::Flood(double rate, uint32_t ids, uint8_t length, std::optional<int64_t> count)
    : rate_(rate), ids_(ids), length_(length), count_(count)
{
}

std::optional<int64_t> Flood::NextDue()
{
    if (count_ && next_ >= *count_)
        return std::nullopt;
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
