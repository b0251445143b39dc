// The screen, seen through paint events (main thread only): each paint of the grid a picture of
// what it shows, and whether and how long status panel 0 showed a loss.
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
    // How long panel 0 has shown a loss since the reset, until `now` (CLOCK_MONOTONIC).
    double LossShownSeconds(int64_t now) const;
    ShownRows Shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TStringGrid& grid_;
    const QLabel& panel0_;
    std::vector<Picture> pictures_;
    bool lossShown_ = false;
    int64_t lossShownSince_ = 0;  // the paint that first showed the loss it shows, 0 when none
    int64_t lossShownNs_ = 0;     // over the losses it showed and no longer shows
};
