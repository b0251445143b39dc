// The screen, seen through paint events (main thread only): each paint of the grid a picture of
// what it shows, and whether status panel 0 ever painted a loss.
#pragma once

#include "ShownGrid.h"

#include <QObject>

#include <cstdint>
#include <vector>

class QLabel;
class TStringGrid;

struct Picture {
    int64_t time;  // CLOCK_REALTIME, as the witness's arrivals
    ShownRows rows;
};

class ScreenWatch : public QObject {
public:
    ScreenWatch(const TStringGrid& grid, const QLabel& panel0);

    void Reset();
    const std::vector<Picture>& Pictures() const { return pictures_; }
    bool LossShown() const { return lossShown_; }
    ShownRows Shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TStringGrid& grid_;
    const QLabel& panel0_;
    std::vector<Picture> pictures_;
    bool lossShown_ = false;
};
