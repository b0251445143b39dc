// The main window in-process, offscreen: what its creation handler leaves, the connect button's
// state machine over a scripted driver, and the painted window read back pixel by pixel.
#include "Form1.h"
#include "MessageBox.h"
#include "RecordedBoxes.h"
#include "StringGrid.h"
#include "acquisition.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QtTest>

#include <vector>

namespace {

struct DriverCalls {
    std::vector<const char*> calls;
    DriverStatus initStatus = 0;
    DriverStatus closeStatus = 0;
} Driver;

DriverStatus ScriptedInit(uint16_t bitTiming, int msgType)
{
    Driver.calls.push_back(bitTiming == 0x011C && msgType == 1 ? "init 250k extended" : "init ?");
    return Driver.initStatus;
}

DriverStatus ScriptedClose()
{
    Driver.calls.push_back("close");
    return Driver.closeStatus;
}

const QColor Lcd(178, 197, 169);

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void CreationLeavesLayoutTitlesAndCaption();
    void ClickWithoutDriverChangesNothing();
    void ConnectShowsStatusEmptiesTableWhateverTheDriverSays();
    void TableIsEmptiedAtEachConnectAndKeptAcrossADisconnect();
    void ResizingMovesOnlyTheDockedStatusBar();
    void TheScreenShowsEachControlsLatestTexts();
    void EachTickTellsTheViewOnceOfTheCellsThatChanged();
    void APanelIsPaintedOnlyOnceAPictureShowsItsText();
    void BusDiagramIsTheFiveBlocksAndNothingElseBlue();
    void DisplaySitsOnTheInstrumentsLiquidCrystalWindow();

private:
    QString Panel(int i) const { return form->ui.StatusBar1->PanelText(i); }
    QString ButtonText() const { return form->ui.BInitDNG->text(); }
    void Click() { form->ui.BInitDNG->click(); }
    void BindScriptedDriver()
    {
        DriverBinding.CAN_Init = &ScriptedInit;
        DriverBinding.CAN_Close = &ScriptedClose;
    }

    std::unique_ptr<TForm1> form;
};

void Form1Test::init()
{
    Driver = {};
    Connected = false;
    ShownBoxes.clear();
    SetMessageBoxHandler(RecordBox);
    form = std::make_unique<TForm1>(Form1);
}

void Form1Test::cleanup()
{
    form->close();
    form.reset();
    DriverBinding = {};
}

void Form1Test::CreationLeavesLayoutTitlesAndCaption()
{
    QCOMPARE(Form1, form.get());
    QCOMPARE(form->ui.kvAffDigital1->geometry(), QRect(558, 254, 180, 99));
    QCOMPARE(GridMidY, 88);
    const int widths[] = {90, 70, 200, 70, 70};
    for (int column = 0; column < 5; ++column)
        QCOMPARE(form->ui.StringGrid1->columnWidth(column), widths[column]);
    const char* titles[] = {"Identificateur", "Longueur", ("Donn\xe9" "es"), "P\xe9riode", "Activit\xe9"};
    for (int column = 0; column < 5; ++column)
        QCOMPARE(QString(FrameGrid->Cell(column, 0)), QString(titles[column]));
    QCOMPARE(ButtonText(), QStringLiteral("Connecter"));

    // This test program has no driver beside it.
    QCOMPARE(ShownBoxes.size(), 1u);
    QCOMPARE(ShownBoxes[0].text, "impossible de charger la DLL");
    QCOMPARE(ShownBoxes[0].caption, "erreur");
    QCOMPARE(ShownBoxes[0].type, MB_OK | MB_ICONERROR);
    QCOMPARE(form->windowTitle(), QStringLiteral("Veille bus"));
    QCOMPARE(Panel(1), QString());
    QCOMPARE(Panel(2), QString());
}

void Form1Test::ClickWithoutDriverChangesNothing()
{
    FrameGrid->SetCell(0, 1, "kept");
    Click();
    QCOMPARE(ButtonText(), QStringLiteral("Connecter"));
    QVERIFY(!Connected);
    QCOMPARE(Panel(0), QString());
    QCOMPARE(QString(FrameGrid->Cell(0, 1)), QStringLiteral("kept"));
}

void Form1Test::ConnectShowsStatusEmptiesTableWhateverTheDriverSays()
{
    BindScriptedDriver();
    Driver.initStatus = ILLHW;
    Driver.closeStatus = ILLCLIENT;
    FrameGrid->SetCell(2, 3, "old");

    Click();
    QCOMPARE(Panel(0), QStringLiteral("->ILLHW "));
    QCOMPARE(QString(FrameGrid->Cell(2, 3)), QString());
    QCOMPARE(ButtonText(), QStringLiteral("D\u00e9connecter"));
    QVERIFY(Connected);

    Click();
    QCOMPARE(Panel(0), QStringLiteral("->ILLCLIENT "));
    QCOMPARE(ButtonText(), QStringLiteral("Connecter"));
    QVERIFY(!Connected);
    QCOMPARE(Driver.calls, (std::vector<const char*>{"init 250k extended", "close"}));
}

void Form1Test::TableIsEmptiedAtEachConnectAndKeptAcrossADisconnect()
{
    BindScriptedDriver();
    Click();
    FrameGrid->SetCell(0, 1, "00000100H");
    FrameTable.FrameIds[0] = 0x100;
    Click();
    QCOMPARE(QString(FrameGrid->Cell(0, 1)), QStringLiteral("00000100H"));
    QCOMPARE(FrameTable.FrameIds[0], 0x100u);
    Click();
    QCOMPARE(QString(FrameGrid->Cell(0, 1)), QString());
    QCOMPARE(FrameTable.FrameIds[0], EmptyId);
    QCOMPARE(QString(FrameGrid->Cell(0, 0)), QStringLiteral("Identificateur"));
}

void Form1Test::ResizingMovesOnlyTheDockedStatusBar()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->size(), QSize(836, 505));
    QCOMPARE(form->pos(), QPoint(294, 218));
    QCOMPARE(form->ui.StatusBar1->geometry(), QRect(0, 486, 836, 19));
    const QRect panels[] = {{0, 0, 250, 19}, {250, 0, 200, 19}, {450, 0, 200, 19}};
    for (int i = 0; i < 3; ++i) {
        auto* panel = form->ui.StatusBar1->findChild<QWidget*>(QStringLiteral("Panel%1").arg(i));
        QVERIFY(panel != nullptr);
        QCOMPARE(panel->geometry(), panels[i]);
    }
    const QRect grid = form->ui.StringGrid1->geometry();
    form->resize(1000, 600);
    QCOMPARE(form->ui.StatusBar1->geometry(), QRect(0, 581, 1000, 19));
    QCOMPARE(form->ui.StringGrid1->geometry(), grid);
    QCOMPARE(form->ui.kvAffDigital1->geometry(), QRect(558, 254, 180, 99));
}

// The frame pass writes far faster than the screen refreshes: what is shown is each text's last
// value, converted from Windows-1252, and cells nobody wrote again keep theirs.
void Form1Test::TheScreenShowsEachControlsLatestTexts()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QAbstractItemModel& grid = *form->ui.StringGrid1->model();
    const auto shown = [&](int column, int row) { return grid.index(row, column).data().toString(); };
    const auto* panel0 = form->ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0"));
    FrameGrid->SetCell(0, 2, "09F11200H");
    QTRY_COMPARE(shown(0, 2), QStringLiteral("09F11200H"));

    for (int i = 0; i <= 5000; ++i) {
        const QByteArray count = QByteArray::number(i);
        FrameGrid->SetCell(4, 2, count.constData());
        StatusLine->SetPanelText(0, i % 2 == 0 ? "OK " : "->QRCVEMPTY ");
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    FrameGrid->SetCell(2, 7, "r\xe9" "e ");
    QTRY_COMPARE(shown(4, 2), QStringLiteral("5000"));
    QTRY_COMPARE(panel0->text(), QStringLiteral("OK "));
    QTRY_COMPARE(shown(2, 7), QStringLiteral("r\u00e9e "));
    QCOMPARE(shown(0, 2), QStringLiteral("09F11200H"));
    QCOMPARE(shown(2, 0), QStringLiteral("Donn\u00e9es"));
    QCOMPARE(shown(4, 1), QString());
}

// However many cells a tick shows, the view (and a screen reader through it) hears of them once,
// as the block that holds them; a tick with nothing new tells nothing.
void Form1Test::EachTickTellsTheViewOnceOfTheCellsThatChanged()
{
    GridCellModel cells;
    QSignalSpy told(&cells, &QAbstractItemModel::dataChanged);
    const auto shown = [&](int column, int row) { return cells.index(row, column).data().toString(); };
    cells.SetCell(4, 2, "17");
    cells.SetCell(4, 2, "18");
    cells.SetCell(2, 6, "r\xe9" "e ");
    cells.SetCell(3, 4, "10 ms");
    QVERIFY(cells.ShowChangedCells());
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0][0].toModelIndex(), cells.index(2, 2));
    QCOMPARE(told[0][1].toModelIndex(), cells.index(6, 4));
    QCOMPARE(shown(4, 2), QStringLiteral("18"));
    QCOMPARE(shown(2, 6), QStringLiteral("r\u00e9e "));
    QCOMPARE(shown(3, 4), QStringLiteral("10 ms"));
    QCOMPARE(shown(2, 2), QString());

    QVERIFY(!cells.ShowChangedCells());
    cells.SetCell(3, 4, "10 ms");
    QVERIFY(!cells.ShowChangedCells());
    QCOMPARE(told.size(), 1);

    cells.SetCell(0, 1, "09F11200H");
    QVERIFY(cells.ShowChangedCells());
    QCOMPARE(told.size(), 2);
    QCOMPARE(told[1][0].toModelIndex(), cells.index(1, 0));
    QCOMPARE(told[1][1].toModelIndex(), cells.index(1, 0));
}

// What holds a status in panel 0 until it has been seen: a text the label was not given yet,
// or that it has not painted since, is not painted; one given again before a tick still is.
void Form1Test::APanelIsPaintedOnlyOnceAPictureShowsItsText()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    TStatusBar& bar = *form->ui.StatusBar1;
    auto* panel0 = bar.findChild<QLabel*>(QStringLiteral("Panel0"));
    QString paintedText;
    struct PaintWatch : QObject {
        QString* text;
        QLabel* label;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                *text = label->text();
            return false;
        }
    } watch;
    watch.text = &paintedText;
    watch.label = panel0;
    panel0->installEventFilter(&watch);

    bar.SetPanelText(0, "->ILLNET ");
    QVERIFY(!bar.PanelPainted(0));
    QTRY_VERIFY(bar.PanelPainted(0));
    QCOMPARE(paintedText, QStringLiteral("->ILLNET "));

    bar.SetPanelText(0, "->QRCVEMPTY ");
    bar.SetPanelText(0, "->ILLNET ");
    QVERIFY(!bar.PanelPainted(0));
    QTRY_VERIFY(bar.PanelPainted(0));

    bar.SetPanelText(0, "->QRCVEMPTY QOVERRUN ");
    QTRY_VERIFY(bar.PanelPainted(0));
    QCOMPARE(paintedText, QStringLiteral("->QRCVEMPTY QOVERRUN "));
    QVERIFY(bar.PanelPainted(1));
    bar.SetPanelText(1, "DLL OK");
    QVERIFY(!bar.PanelPainted(1));
    QVERIFY(bar.PanelPainted(0));
}

void Form1Test::BusDiagramIsTheFiveBlocksAndNothingElseBlue()
{
    const QRect bars[] = {{40, 88, 10, 79}, {40, 88, 104, 10}, {713, 34, 10, 126},
                          {657, 34, 56, 10}, {134, 34, 10, 127}};
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (int round = 0; round < 2; ++round) {
        const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(window.size(), QSize(836, 505));
        int wrong = 0;
        for (int y = 0; y < window.height(); ++y) {
            for (int x = 0; x < window.width(); ++x) {
                const bool inBar = std::any_of(std::begin(bars), std::end(bars),
                                               [&](const QRect& bar) { return bar.contains(x, y); });
                if ((window.pixel(x, y) == qRgb(0, 0, 255)) != inBar && ++wrong <= 5)
                    qWarning("pixel (%d, %d) is %s", x, y, inBar ? "not blue" : "blue");
            }
        }
        QCOMPARE(wrong, 0);
        // Covered and uncovered, the window paints the same bars.
        form->hide();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
}

void Form1Test::DisplaySitsOnTheInstrumentsLiquidCrystalWindow()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage strip = QImage(QStringLiteral(":/DIGITS")).convertToFormat(QImage::Format_RGB32);
    const QImage eight = strip.copy(0, 3 * 99, 60, 99);
    for (int cell = 0; cell < 3; ++cell)
        QCOMPARE(window.copy(558 + cell * 60, 254, 60, 99), eight);
    // The instrument's own liquid-crystal window frames the digits on every side.
    for (int y = 254; y < 254 + 99; ++y) {
        QCOMPARE(QColor(window.pixel(557, y)), Lcd);
        QCOMPARE(QColor(window.pixel(738, y)), Lcd);
    }
    for (int x = 558; x < 738; ++x) {
        QCOMPARE(QColor(window.pixel(x, 253)), Lcd);
        QCOMPARE(QColor(window.pixel(x, 353)), Lcd);
    }
}

QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
