#include "ScreenWatch.h"

#include "BenchClock.h"
#include "MainThreadTime.h"
#include "StringGrid.h"

#include <QEvent>
#include <QLabel>

ScreenWatch::ScreenWatch(const TStringGrid& grid, const QLabel& panel0) : grid_(grid), panel0_(panel0)
{
    grid_.viewport()->installEventFilter(this);
    const_cast<QLabel&>(panel0_).installEventFilter(this);
}

void ScreenWatch::Reset()
{
    pictures_.clear();
    lossShown_ = false;
    lossShownSince_ = 0;
    lossShownNs_ = 0;
}

double ScreenWatch::LossShownSeconds(int64_t now) const
{
    return double(lossShownNs_ + (lossShownSince_ != 0 ? now - lossShownSince_ : 0)) / 1e9;
}

ShownRows ScreenWatch::Shown() const { return ReadShownRows(*grid_.model()); }

bool ScreenWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    TimedApplication::BenchWork bench;
    if (watched == &panel0_) {
        // A panel shows what it painted last until its next paint.
        const bool loss = panel0_.text().contains(QLatin1String("OVERRUN"));
        lossShown_ = lossShown_ || loss;
        if (loss && lossShownSince_ == 0) {
            lossShownSince_ = Now();
        } else if (!loss && lossShownSince_ != 0) {
            lossShownNs_ += Now() - lossShownSince_;
            lossShownSince_ = 0;
        }
    } else {
        pictures_.push_back({Now(CLOCK_REALTIME), Shown()});
    }
    return false;
}
