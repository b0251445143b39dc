// The program as a user runs it with a serial slcan adapter, on a private X server: the
// simulator's adapter on a pseudo-terminal plays a real capture once the program has opened it,
// and the grid is read back from the screen cell by cell against the same cells of a window of
// this process given the texts that the capture leaves there, the heading display against the
// capture's last heading, and panel 0 once the adapter has gone with the simulator's end.
#include "GridReference.h"
#include "ReadLog.h"
#include "RunningProgram.h"

#include <QFile>
#include <QTemporaryDir>

#include <sstream>

namespace {

// A heading frame added after the capture, which holds none and whose last line has no end: 0x7A10
// is 179.6 degrees.
const char* const HeadingLine = "\n(1502984899.000000) slcan0 09F11200#FF107A00000000FF\n";
constexpr int HeadingShown = 179;

// The simulator as an slcan adapter, stopped when the test ends.
class Adapter : public Program {
public:
    explicit Adapter(const QStringList& arguments)
        : Program(QProcessEnvironment::systemEnvironment(), QProcess::SeparateChannels,
                  ProgramUnderTest("SIMULATOR_UNDER_TEST", SIMULATOR_EXE), QStringList{"--channel", "slcan:pty"} + arguments)
    {
        const QString prefix = QStringLiteral("veille-bus-sim: slcan adapter on ");
        [[maybe_unused]] const bool started = QTest::qWaitFor([&] {
            for (const QString& line : Lines()) {
                if (line.startsWith(prefix))
                    path = line.mid(prefix.size());
            }
            return !path.isEmpty() || process.state() == QProcess::NotRunning;
        }, WaitMs);
    }
    const QStringList& Lines()
    {
        out_ += process.readAllStandardOutput();
        lines_ = QString::fromUtf8(out_).split('\n');
        return lines_;
    }

    QString path;

private:
    QByteArray out_;
    QStringList lines_;
};

}  // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void LoadDigitStrip() { Q_INIT_RESOURCE(digits); }

class SlcanEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadDigitStrip(); }
    void OverAnSlcanAdapterTheGridShowsARealCaptureExactly();
};

void SlcanEndToEndTest::OverAnSlcanAdapterTheGridShowsARealCaptureExactly()
{
    const QString capture = QStringLiteral(VEILLE_BUS_SAMPLES "/candumpSample3.txt");
    QTemporaryDir work;
    const QString log = work.filePath(QStringLiteral("capture.log"));
    QVERIFY(QFile::copy(capture, log));
    QFile appended(log);
    QVERIFY(appended.open(QIODevice::Append));
    appended.write(HeadingLine);
    appended.close();
    std::ostringstream errors;
    const std::vector<LogEntry> logged = ReadLogFile(log.toStdString(), false, errors).entries;
    QVERIFY(logged.size() > 2000);

    Reference reference;
    Adapter adapter({QStringLiteral("--replay"), log, QStringLiteral("--speed"), QStringLiteral("4")});
    QVERIFY(!adapter.path.isEmpty());
    Program tool(QStringLiteral("slcan:") + adapter.path);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);
    const unsigned long window = FindCaption(RunningCaption);
    const auto shows = [&](const QRect& area, const QImage& drawn) { return Screenshot(window, area) == drawn; };
    const QImage title = reference.Cell(0, 0, QStringLiteral("Identificateur"));
    QTRY_VERIFY_WITH_TIMEOUT(shows(reference.CellArea(0, 0), title), WaitMs);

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
        for (int column : {ColumnId, ColumnLength, ColumnData, ColumnCount})
            expected.push_back({reference.CellArea(column, row), reference.Cell(column, row, texts[column]),
                                QStringLiteral("row %1: %2").arg(row).arg(texts[column])});
    }
    const QImage adapterGone = reference.Panel(StatusTextOf(QRCVEMPTY | ILLHW).toLatin1().constData());

    Click(window, ButtonCentre);
    QTRY_VERIFY_WITH_TIMEOUT(adapter.Lines().contains("veille-bus-sim: the host opened the adapter's channel listen-only"),
                             WaitMs);
    // The simulator ends once the program has read every frame, and its adapter goes with it.
    QVERIFY(adapter.EndsWithZero());
    QVERIFY(adapter.Lines().contains(QStringLiteral("veille-bus-sim: sent %1 frames").arg(logged.size())));
    QTRY_VERIFY_WITH_TIMEOUT(shows(reference.PanelArea(), adapterGone), WaitMs);

    QStringList differences;
    const bool exact = QTest::qWaitFor([&] {
        const QImage screen = Screenshot(window);
        differences.clear();
        for (const Cell& cell : expected) {
            if (screen.copy(cell.area) != cell.drawn)
                differences << cell.text;
        }
        return differences.isEmpty();
    }, WaitMs);
    QVERIFY2(exact, qPrintable(QStringLiteral("the grid differs from the capture in ") + differences.join(", ")));
    QTRY_COMPARE_WITH_TIMEOUT(DisplayedValue(Screenshot(window)), HeadingShown, WaitMs);

    RequestClose(window);
    QVERIFY(tool.EndsWithZero());
}

QTEST_MAIN(SlcanEndToEndTest)
#include "SlcanEndToEndTest.moc"
