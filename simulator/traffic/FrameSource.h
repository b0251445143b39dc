// What the simulator sends and when: a timeline of frames, each due at a moment counted in
// nanoseconds from the start of the run.
#pragma once

#include "CanDriver.h"
#include "CanLog.h"
#include "ExitCodes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The longest single wait of the run's timer: a frame due later is waited for in several.
inline constexpr int64_t LongestWaitMs = 3'600'000;

// The timer's wait for a frame due in `waitNs`: whole milliseconds, rounded up, at most
// LongestWaitMs.
int TimerWaitMs(int64_t waitNs);

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // When the next frame is due; nothing once the timeline has ended.
    virtual std::optional<int64_t> NextDue() = 0;
    // The frame due at NextDue(); the timeline moves on to the one after.
    virtual CanMsg TakeNext() = 0;
    // Once NextDue() gives nothing: ExitDone when the timeline ran to its end, otherwise the
    // exit code of what cut it short.
    virtual int EndCode() const { return ExitDone; }
};

// The default boat, without end.
class BoatTraffic : public FrameSource {
public:
    std::optional<int64_t> NextDue() override;
    CanMsg TakeNext() override;

private:
    int64_t tick_ = -1;
    std::vector<CanMsg> frames_;
    size_t next_ = 0;
};

// A log's frames at their own relative times, read as they play: a timed line follows the timed
// line before it after the gap between their timestamps (none when time runs backwards, but a time
// of day more than twelve hours earlier has crossed midnight); a line without a timestamp follows
// the line before it after UntimedGap. With `loop`, the log starts again UntimedGap after its
// last frame. `speed` divides every time. A malformed line that ends a strict reading ends the
// timeline with ExitBadLog, a read error with ExitNoLog.
class LogReplay : public FrameSource {
public:
    static constexpr int64_t UntimedGap = 10'000'000;

    LogReplay(std::unique_ptr<LogReader> reader, double speed, bool loop);
    std::optional<int64_t> NextDue() override;
    CanMsg TakeNext() override;
    int EndCode() const override { return endCode_; }

private:
    bool ReadNext();

    std::unique_ptr<LogReader> reader_;
    double speed_;
    bool loop_;
    std::optional<CanMsg> next_;
    int64_t due_ = 0;
    bool started_ = false;
    bool playedThisPass_ = false;
    bool ended_ = false;
    int endCode_ = ExitDone;
};

// Extended frames at a steady rate: frame n is due at n / rate seconds, has identifier
// FirstId + n mod `ids` and carries n in its `length` data bytes, least significant first.
// Without a count it never ends.
class Flood : public FrameSource {
public:
    static constexpr uint32_t FirstId = 0x10000000;

    Flood(double rate, uint32_t ids, uint8_t length, std::optional<int64_t> count);
    std::optional<int64_t> NextDue() override;
    CanMsg TakeNext() override;

private:
    double rate_;
    uint32_t ids_;
    uint8_t length_;
    std::optional<int64_t> count_;
    int64_t next_ = 0;
};
