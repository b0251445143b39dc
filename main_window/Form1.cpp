#include "Form1.h"

#include "AccessibleControls.h"
#include "BusDiagram.h"
#include "DriverLoading.h"
#include "Sleep.h"
#include "ThreadPilote.h"
#include "Windows1252.h"
#include "acquisition.h"

#include <QCloseEvent>
#include <QPainter>

TForm1* Form1 = nullptr;
bool Connected = false;
int32_t GridMidY = 0;
ThreadPilote* AcquisitionThread = nullptr;

namespace {

constexpr int ColumnWidths[GridColumns] = {90, 70, 200, 70, 70};
// Windows-1252 texts, as the program composes them.
constexpr const char* ColumnTitles[GridColumns] = {"Identificateur", "Longueur", ("Donn\xe9" "es"),
                                                   "P\xe9riode", "Activit\xe9"};
constexpr QPoint OuterTopLeft(294, 218);
constexpr int StatusBarHeight = 19;
const QColor BusBlue(0, 0, 255);

}  // namespace

TForm1::TForm1(TForm1*& reference)
{
    reference = this;
    InstallAccessibleControls();
    ui.setupUi(this);
    move(OuterTopLeft);  // the form's own position is its frame's; uic sets only the client size
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    FrameGrid = ui.StringGrid1;
    StatusLine = ui.StatusBar1;
    FormCaption = this;
    HeadingDisplay = this;
    connect(ui.BInitDNG, &QPushButton::clicked, this, [this] { BInitDNGClick(ui.BInitDNG); });
    FormCreate(this);
}

TForm1::~TForm1()
{
    FormDestroy(this);
    FrameGrid = nullptr;
    StatusLine = nullptr;
    FormCaption = nullptr;
    HeadingDisplay = nullptr;
}

void TForm1::SetCaption(const char* text)
{
    setWindowTitle(QString::fromStdString(Utf8FromWindows1252(text)));
}

void TForm1::SetValeur(int32_t value)
{
    ui.kvAffDigital1->SetValeur(value);
}

// A picture of the window: Qt composes what changed and sends it to the screen. The screen's
// pace takes its cost.
bool TForm1::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QWidget::event(event);
    screenPace_.PaintBegins();
    const bool handled = QWidget::event(event);
    screenPace_.PaintEnds();
    return handled;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose(this, event);
}

void TForm1::paintEvent(QPaintEvent*)
{
    FormPaint(this);
}

// Every control keeps its place but the status bar, docked along the bottom edge.
void TForm1::resizeEvent(QResizeEvent*)
{
    ui.StatusBar1->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
}

// Both, at every tick: one picture shows the grid's and the status bar's changes together.
bool TForm1::ShowChangedTexts()
{
    const bool cells = ui.StringGrid1->ShowChangedCells();
    const bool panels = ui.StatusBar1->ShowChangedTexts();
    return cells || panels;
}

void TForm1::FormCreate(QObject*)
{
    LoadDriver();

    const QRect instrument = ui.Image1->geometry();
    TkvAffDigital* display = ui.kvAffDigital1;
    display->move(instrument.x() + instrument.width() / 2 - 90, display->y());
    display->move(display->x(), instrument.y() + instrument.height() / 2 - 50);

    for (int column = 0; column < GridColumns; ++column) {
        ui.StringGrid1->setColumnWidth(column, ColumnWidths[column]);
        FrameGrid->SetCell(column, 0, ColumnTitles[column]);
    }

    const QRect grid = ui.StringGrid1->geometry();
    GridMidY = grid.y() + grid.height() / 2;

    ui.BInitDNG->setText(QStringLiteral("Connecter"));

    AcquisitionThread = new ThreadPilote(false);
    AcquisitionThread->SetPriority(tpLower);
}

void TForm1::BInitDNGClick(QObject*)
{
    if (!Connected) {
        if (DriverBinding.CAN_Init == nullptr)
            return;
        ShowCallStatus(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames));
        ResetFrameTable();
        ui.BInitDNG->setText(QStringLiteral("D\u00e9connecter"));
        Connected = true;
    } else {
        if (DriverBinding.CAN_Close == nullptr)
            return;
        ShowCallStatus(DriverBinding.CAN_Close());
        ui.BInitDNG->setText(QStringLiteral("Connecter"));
        Connected = false;
    }
}

void TForm1::FormClose(QObject*, QCloseEvent*)
{
    if (AcquisitionThread == nullptr)  // Qt may ask a closed window to close again
        return;
    AcquisitionThread->Terminate();
    Sleep(100);
    delete AcquisitionThread;
    AcquisitionThread = nullptr;
}

void TForm1::FormDestroy(QObject*)
{
    ReleaseDriver();
}

void TForm1::FormPaint(QObject*)
{
    QPainter canvas(this);
    const auto bars = BusBars({ui.Image2->geometry(), ui.StringGrid1->geometry(),
                               ui.Image1->geometry(), GridMidY});
    for (const QRect& bar : bars)
        canvas.fillRect(bar, BusBlue);
}
