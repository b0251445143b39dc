#include "ScreenPace.h"

#include <algorithm>

#include <time.h>

namespace {

int64_t Read(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t Now() { return Read(CLOCK_MONOTONIC); }
// A picture costs what it takes of the main thread, not the time other programs made it wait:
// on a busy computer that would only make the pictures rarer still.
int64_t MainThreadTime() { return Read(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace

ScreenPace::ScreenPace(std::function<bool()> showChanges) : showChanges_(std::move(showChanges))
{
    ticks_.setSingleShot(true);
    ticks_.setTimerType(Qt::PreciseTimer);  // a coarse timer may come 5 % late, each tick
    connect(&ticks_, &QTimer::timeout, this, &ScreenPace::Tick);
    ticks_.start(0);
}

void ScreenPace::PaintBegins() { paintStart_ = MainThreadTime(); }

void ScreenPace::PaintEnds()
{
    if (pace_.Painted(MainThreadTime() - paintStart_))
        StartTimer();
}

void ScreenPace::Tick()
{
    const int64_t start = MainThreadTime();
    const bool changed = showChanges_();
    pace_.Ticked(Now(), MainThreadTime() - start, changed);
    StartTimer();
}

void ScreenPace::StartTimer()
{
    constexpr int64_t Millisecond = 1'000'000;
    const int64_t wait = std::max<int64_t>(0, pace_.NextTick() - Now());
    ticks_.start(int((wait + Millisecond - 1) / Millisecond));
}
