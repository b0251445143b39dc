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
}

ShownRows ScreenWatch::Shown() const { return ReadShownRows(*grid_.model()); }

bool ScreenWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    TimedApplication::BenchWork bench;
    if (watched == &panel0_) {
        if (panel0_.text().contains(QLatin1String("OVERRUN")))
            lossShown_ = true;
    } else {
        pictures_.push_back({Now(CLOCK_REALTIME), Shown()});
    }
    return false;
}
