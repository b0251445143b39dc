// The window's one screen refresh, shared by the grid and the status bar: the frame pass only
// stores their texts, however often it runs; at each tick the controls hand the ones that
// changed to Qt, which paints them at the window's next picture. The window reports its paints,
// so that each picture's cost sets when the next tick comes (PicturePace).
#pragma once

#include "PicturePace.h"

#include <QObject>
#include <QTimer>

#include <functional>

class ScreenPace : public QObject {
public:
    // `showChanges` hands the changed texts to the controls and says whether there were any.
    explicit ScreenPace(std::function<bool()> showChanges);

    // Around every paint of the window.
    void PaintBegins();
    void PaintEnds();

private:
    void Beat();

    std::function<bool()> showChanges_;
    PicturePace pace_;
    QTimer beats_;
    int64_t paintStart_ = 0;
};
