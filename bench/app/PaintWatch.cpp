#include "PaintWatch.h"

#include "BenchClock.h"
#include "CountingRead.h"
#include "MainThreadTime.h"
#include "MemoryWatch.h"
#include "ShownGrid.h"

#include <QEvent>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr size_t MostScreensPerSecond = 100;

// The highest flood frame number the grid shows, or -1.
int64_t HighestFrameShown(const ShownRows& rows)
{
    int64_t highest = -1;
    for (const ShownRow& row : rows)
        highest = std::max(highest, FloodFrameNumber(row.id, row.length, row.data));
    return highest;
}

}  // namespace

void ScreenDelays::Reset()
{
    std::fill(bins_.begin(), bins_.end(), 0);
    count_ = 0;
}

void ScreenDelays::Add(double ms)
{
    ++bins_[std::min(Bins - 1, size_t(std::max(0.0, ms) / BinMs))];
    ++count_;
}

double ScreenDelays::Percentile(double fraction) const
{
    if (count_ == 0)
        return NAN;
    const uint64_t rank = uint64_t(fraction * double(count_ - 1));
    uint64_t seen = 0;
    for (size_t bin = 0; bin < Bins; ++bin) {
        seen += bins_[bin];
        if (seen > rank)
            return (double(bin) + 0.5) * BinMs;
    }
    return NAN;
}

void PaintWatch::Watch(QObject* object, Target target)
{
    targets_[target] = object;
    object->installEventFilter(this);
}

void PaintWatch::Reset(size_t seconds)
{
    std::fill(std::begin(paints_), std::end(paints_), 0);
    Prefault(gridBySecond_, seconds + SparSeconds);
    Prefault(screens_, (seconds + SparSeconds) * MostScreensPerSecond);
    highestShown_ = -1;
    delays_.Reset();
}

int PaintWatch::MostGridPaintsInOneSecond() const
{
    return gridBySecond_.empty() ? 0 : *std::max_element(gridBySecond_.begin(), gridBySecond_.end());
}

bool PaintWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    TimedApplication::BenchWork bench;
    for (int target = 0; target < Targets; ++target)
        if (targets_[target] == watched)
            ++paints_[target];
    if (watched == targets_[Grid])
        NoteGridPaint();
    return false;
}

void PaintWatch::NoteGridPaint()
{
    const int64_t now = Now();
    const size_t second = size_t(SecondOfRun(now));
    if (gridBySecond_.size() <= second)
        gridBySecond_.resize(second + 1, 0);
    ++gridBySecond_[second];
    const int64_t highest = HighestFrameShown(ReadShownRows(*grid_));
    if (highest <= highestShown_)
        return;
    for (int64_t frame = std::max<int64_t>(highestShown_ + 1, highest - int64_t(ReadTimeRing) + 1);
         frame <= highest; ++frame)
        delays_.Add(Milliseconds(now - Reads.readTimes[size_t(frame) % ReadTimeRing]));
    highestShown_ = highest;
    screens_.push_back({now, highest});
}
