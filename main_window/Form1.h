// The tool's only window: the frame grid, the status bar, the two pictures, the heading display
// over the instrument picture and the connect button.
#pragma once

#include "ControlTexts.h"
#include "FormControls.h"
#include "ScreenPace.h"
#include "ui_TForm1.h"

#include <QWidget>

#include <cstdint>

class ThreadPilote;

class TForm1 : public QWidget, public CaptionText, public IntegerDisplay {
    Q_OBJECT
public:
    // Stores the new window in `reference` before its creation handler runs, as the code that
    // runs on the window's behalf reaches it through there.
    explicit TForm1(TForm1*& reference);
    ~TForm1() override;

    Ui::TForm1 ui;

    void SetCaption(const char* text) override;  // FormCaption
    void SetValeur(int32_t value) override;      // HeadingDisplay: kvAffDigital1's value

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate(QObject* Sender);
    void BInitDNGClick(QObject* Sender);
    void FormClose(QObject* Sender, QCloseEvent* Action);
    void FormDestroy(QObject* Sender);
    void FormPaint(QObject* Sender);

    bool ShowChangedTexts();

    ScreenPace screenPace_{[this] { return ShowChangedTexts(); }};
};

extern TForm1* Form1;
extern bool Connected;
extern int32_t GridMidY;
extern ThreadPilote* AcquisitionThread;
