// The window's status bar: three text panels docked along the bottom edge. Panel texts are
// kept as they arrive, however often the frame pass sets them, and handed to the panels that
// show them at the screen's pace.
#pragma once

#include "ControlTexts.h"

#include <QLabel>
#include <QWidget>

class TStatusBar : public QWidget, public PanelTexts {
    Q_OBJECT
public:
    static constexpr int PanelCount = 3;
    static constexpr int PanelTextSize = 256;

    explicit TStatusBar(QWidget* parent = nullptr);

    void SetPanelText(int panel, const char* text) override;
    QString PanelText(int panel) const;
    bool PanelPainted(int panel) const override;
    // Hands the texts that changed since the last call to their panels; false when none did.
    bool ShowChangedTexts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* panels_[PanelCount];
    char texts_[PanelCount][PanelTextSize] = {};
    bool changed_[PanelCount] = {};
    bool panelPainted_[PanelCount] = {};  // the panel has painted the text it holds
};
