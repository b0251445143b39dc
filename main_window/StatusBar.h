// The window's status bar: three text panels docked along the bottom edge. Panel texts are
// kept as they arrive and shown at the screen's pace, however often the frame pass sets them.
#pragma once

#include "ControlTexts.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

class TStatusBar : public QWidget, public PanelTexts {
    Q_OBJECT
public:
    static constexpr int PanelCount = 3;
    static constexpr int PanelTextSize = 256;

    explicit TStatusBar(QWidget* parent = nullptr);

    void SetPanelText(int panel, const char* text) override;
    QString PanelText(int panel) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowChangedTexts();

    QLabel* panels_[PanelCount];
    char texts_[PanelCount][PanelTextSize] = {};
    bool changed_[PanelCount] = {};
    QTimer screenPace_;
};
