// The program itself on a real CAN controller, as a user runs it: in the VM, under a private
// Xvfb, Veille_bus on can0, left down as a freshly plugged adapter is, and canplayer replaying
// a capture on can1. The grid is read back from the screen cell by cell against the same cells
// of a window of this process given the texts that the log leaves there; where the VM's slow
// CPU loses frames, panel 0 must have shown the loss. It needs the VM: make test-socketcan.
#include "CanUtils.h"
#include "GridReference.h"
#include "RunningProgram.h"

#include <QTemporaryDir>

#include <algorithm>

namespace {

// The program takes half a minute to start in the VM, and its passes run ten to twenty-five
// times slower than on the machine.
constexpr int VmWaitMs = 180000;
// Sent after the replay in the identifier of the table's last row: once its data shows, the
// program has handled every frame before it.
const char* const MarkerData = "55AA55AA55AA55AA";

bool Ip(const QString& arguments)
{
    return RunToEnd(QStringLiteral("ip"), arguments.split(' '));
}

}  // namespace

class CanControllerEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void ConnectedToCan0TheGridShowsTheReplayedCaptureOrPanel0TheLoss();
};

void CanControllerEndToEndTest::ConnectedToCan0TheGridShowsTheReplayedCaptureOrPanel0TheLoss()
{
    QVERIFY(Ip(QStringLiteral("link set can0 down")));
    QVERIFY(Ip(QStringLiteral("link set can1 down")));
    QVERIFY(Ip(QStringLiteral("link set can1 txqueuelen 1000 up type can bitrate 250000")));
    QTemporaryDir work;
    const QString paced = work.filePath(QStringLiteral("paced.log"));
    const std::vector<LogEntry> logged =
        PacedCapture(qEnvironmentVariable("VEILLE_BUS_SAMPLES") + QStringLiteral("/candumpSample3.txt"), paced);
    QVERIFY(logged.size() > 2000);

    Reference reference;
    Program tool(QStringLiteral("socketcan:can0"));
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, VmWaitMs);
    const unsigned long window = FindCaption(RunningCaption);
    const auto shows = [&](const QRect& area, const QImage& drawn) { return Screenshot(window, area) == drawn; };
    // The reading itself: the titles read the same in both windows.
    const QImage title = reference.Cell(0, 0, QStringLiteral("Identificateur"));
    QTRY_VERIFY_WITH_TIMEOUT(shows(reference.CellArea(0, 0), title), VmWaitMs);

    Click(window, ButtonCentre);
    const QImage emptyQueue = reference.Panel("->QRCVEMPTY ");
    QTRY_VERIFY_WITH_TIMEOUT(shows(reference.PanelArea(), emptyQueue), VmWaitMs);
    const QString details = LinkDetails(QStringLiteral("can0"));
    QVERIFY2(details.contains(QStringLiteral("bitrate 250000 sample-point 0.875")), qPrintable(details));

    // What the screen should show, drawn before the replay starts: while frames come, nothing
    // keeps this thread from watching panel 0, where a loss stays for a second. The last row
    // will hold the marker, sent perhaps more than once: its data and count are left aside.
    const std::vector<Row> table = TableOf(logged);
    QCOMPARE(int(table.size()), FrameRows);
    struct Cell {
        QRect area;
        QImage drawn;
        QString text;
    };
    std::vector<Cell> expected;
    for (int row = 1; row <= FrameRows; ++row) {
        const QStringList texts = TextsOf(table[row - 1]);
        for (int column : {ColumnId, ColumnLength, ColumnData, ColumnCount}) {
            if (row < FrameRows || column == ColumnId || column == ColumnLength)
                expected.push_back({reference.CellArea(column, row), reference.Cell(column, row, texts[column]),
                                    QStringLiteral("row %1: %2").arg(row).arg(texts[column])});
        }
    }
    const QString marker = QStringLiteral("%1#%2").arg(table.back().id, 8, 16, QLatin1Char('0')).arg(MarkerData);
    const QRect markerArea = reference.CellArea(ColumnData, FrameRows);
    const QImage marked = reference.Cell(ColumnData, FrameRows, QStringLiteral("55 aa 55 aa 55 aa 55 aa "));
    std::vector<QImage> losses;
    // A loss is told by the read after it, with QRCVEMPTY only where no frame was queued then.
    for (DriverStatus loss : {OVERRUN, QOVERRUN, OVERRUN | QOVERRUN}) {
        for (DriverStatus empty : {DriverStatus(0), DriverStatus(QRCVEMPTY)})
            losses.push_back(reference.Panel(StatusTextOf(empty | loss).toLatin1().constData()));
    }
    const QRect panelArea = reference.PanelArea();

    bool lossShown = false;
    const auto watchPanel = [&] {
        lossShown = lossShown || std::find(losses.begin(), losses.end(), Screenshot(window, panelArea)) != losses.end();
    };
    const auto runWatching = [&](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        const bool ended = QTest::qWaitFor([&] { return watchPanel(), process.state() == QProcess::NotRunning; },
                                           VmWaitMs);
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    QVERIFY(runWatching(QStringLiteral("canplayer"), {QStringLiteral("-I"), paced, QStringLiteral("can1=slcan0")}));
    bool arrived = false;
    for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {
        QVERIFY(runWatching(QStringLiteral("cansend"), {QStringLiteral("can1"), marker}));
        arrived = QTest::qWaitFor([&] { return watchPanel(), shows(markerArea, marked); }, VmWaitMs / 10);
    }
    QVERIFY2(arrived, "the marker never reached the grid");

    const QImage screen = Screenshot(window);
    QStringList differences;
    for (const Cell& cell : expected) {
        if (screen.copy(cell.area) != cell.drawn)
            differences << cell.text;
    }
    QByteArray statistics;
    RunToEnd(QStringLiteral("ip"), {QStringLiteral("-statistics"), QStringLiteral("link"), QStringLiteral("show"),
                                    QStringLiteral("can0")},
             &statistics);
    qInfo("replayed %zu frames: the grid %s; %s; %s", logged.size(),
          differences.isEmpty() ? "shows the log's rows exactly"
                                : qPrintable(QStringLiteral("differs from the log in ") + differences.join(", ")),
          lossShown ? "panel 0 showed a loss" : "panel 0 showed no loss", statistics.simplified().constData());
    QVERIFY2(differences.isEmpty() || lossShown, "frames lost, and the loss not shown");

    RequestClose(window);
    QVERIFY(tool.EndsWithZero(VmWaitMs));
}

QTEST_MAIN(CanControllerEndToEndTest)
#include "CanControllerEndToEndTest.moc"
