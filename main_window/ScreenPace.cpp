#include "ScreenPace.h"

#include <time.h>

namespace {

// A picture costs what it takes of the main thread, not the time other programs made it wait:
// on a busy computer that would only make the pictures rarer still.
int64_t MainThreadTime()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

ScreenPace::ScreenPace(std::function<bool()> showChanges) : showChanges_(std::move(showChanges))
{
    connect(&beats_, &QTimer::timeout, this, &ScreenPace::Beat);
    beats_.start(int(PicturePace::BeatInterval / 1'000'000));
}

void ScreenPace::PaintBegins() { paintStart_ = MainThreadTime(); }

void ScreenPace::PaintEnds() { pace_.Painted(MainThreadTime() - paintStart_); }

void ScreenPace::Beat()
{
    if (!pace_.TickNow())
        return;
    const int64_t start = MainThreadTime();
    const bool changed = showChanges_();
    pace_.Ticked(MainThreadTime() - start, changed);
}
