// The screen, seen through paint events (main thread only): the paints of the grid, the status
// panels, the window and the heading display, and at each grid paint the highest flood frame the
// grid shows, every frame up to it then counted on screen.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <vector>

class QAbstractItemModel;

struct ScreenShot {
    int64_t time;
    int64_t highestShown;
};

// From CAN_Read taking a frame to the grid paint that first shows it counted: the tool's own part
// of the latency, as a histogram of fixed size, so that the benchmark's memory stays flat.
class ScreenDelays {
public:
    static constexpr double BinMs = 0.05;
    static constexpr size_t Bins = 40000;  // the last bin holds every longer delay

    void Reset();
    void Add(double ms);
    double Percentile(double fraction) const;

private:
    std::vector<uint64_t> bins_ = std::vector<uint64_t>(Bins);
    uint64_t count_ = 0;
};

class PaintWatch : public QObject {
public:
    enum Target { Grid, Panel0, Panel1, Panel2, Window, Display, Targets };

    void Watch(QObject* object, Target target);
    void ReadGridFrom(const QAbstractItemModel* grid) { grid_ = grid; }

    void Reset(size_t seconds);

    uint64_t Paints(Target target) const { return paints_[target]; }
    int MostGridPaintsInOneSecond() const;
    const std::vector<ScreenShot>& Screens() const { return screens_; }
    const ScreenDelays& Delays() const { return delays_; }
    int64_t HighestShown() const { return highestShown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NoteGridPaint();

    QObject* targets_[Targets] = {};
    const QAbstractItemModel* grid_ = nullptr;
    uint64_t paints_[Targets] = {};
    std::vector<int> gridBySecond_;
    std::vector<ScreenShot> screens_;
    int64_t highestShown_ = -1;
    ScreenDelays delays_;
};
