// The program as a user runs it with each kind of NMEA 2000 gateway, on a private X server: the
// simulator as the gateway's far end plays a real capture in the gateway's own format once the
// program has connected, and the grid is read back from the screen cell by cell against the same
// cells of a window of this process given the texts that the frames the bus carried leave there;
// the heading display against the capture's last heading, its sender's address made 0, the one
// the display reads; and panel 0 once the gateway has gone with the simulator's end.
#include "ActisenseFrame.h"
#include "GridReference.h"
#include "Heading.h"
#include "MessageFrames.h"
#include "ReadLog.h"
#include "RunningProgram.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sstream>

namespace {

using Rewrite = QByteArray (*)(QByteArray capture);

// Each capture's heading sender, made address 0, in the capture's own format.
QByteArray RawHeadingFromZero(QByteArray capture) { return capture.replace(" 09F11213 ", " 09F11200 "); }
QByteArray CandumpHeadingFromZero(QByteArray capture) { return capture.replace(" 09F112CC#", " 09F11200#"); }
QByteArray ScreenHeadingFromZero(QByteArray capture) { return capture.replace(" 09F11280 ", " 09F11200 "); }
// The kernel's frame in a SocketCAN capture begins with the identifier, big-endian, its 29-bit flag set.
QByteArray PcapHeadingFromZero(QByteArray capture)
{
    return capture.replace(QByteArray::fromHex("89f11217"), QByteArray::fromHex("89f11200"));
}
QByteArray IkonvertHeadingFromZero(QByteArray capture) { return capture.replace("!PDGY,127250,2,3,", "!PDGY,127250,2,0,"); }

// Source, destination and priority, then the PGN: both of the capture's heading senders.
QByteArray N2kAsciiHeadingFromZero(QByteArray capture)
{
    static const QRegularExpression heading(QStringLiteral("^(A\\d{6}\\.\\d{3} )[0-9A-F]{2}([0-9A-F]{3} 1F112 )"),
                                            QRegularExpression::MultilineOption);
    return QString::fromLatin1(capture).replace(heading, QStringLiteral("\\100\\2")).toLatin1();
}

// The gateway's frames again, each heading's source byte made 0 and its checksum with it.
QByteArray DleHeadingFromZero(QByteArray capture)
{
    constexpr size_t SourceByte = 5;
    QByteArray rewritten;
    ActisenseReader reader;
    reader.Take(std::span(reinterpret_cast<const uint8_t*>(capture.constData()), size_t(capture.size())),
                [&](const ActisenseFrame& frame) {
                    std::vector<uint8_t> data(frame.data.begin(), frame.data.end());
                    const std::optional<ReceivedN2k> message =
                        frame.command == N2kReceivedCommand ? ParseReceivedN2k(frame.data) : std::nullopt;
                    if (message && message->pgn == 127250)
                        data[SourceByte] = 0;
                    const ActisenseFrameBytes bytes = ComposeActisenseFrame(frame.command, data);
                    rewritten.append(reinterpret_cast<const char*>(bytes.bytes.data()), qsizetype(bytes.size));
                });
    return rewritten;
}

// The frames the bus carried for a gateway's log, as a fresh link splits its messages.
std::vector<LogEntry> BusFramesOfDle(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    ActisenseReader reader;
    MessageFrames splitter;
    std::vector<LogEntry> frames;
    reader.Take(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
                [&](const ActisenseFrame& frame) {
                    if (frame.command != N2kReceivedCommand)
                        return;
                    if (const std::optional<ReceivedN2k> message = ParseReceivedN2k(frame.data))
                        for (const CanMsg& busFrame : splitter.Split(AsN2kMessage(*message)))
                            frames.push_back(LogEntry{false, false, 0, busFrame});
                });
    return frames;
}

std::vector<LogEntry> BusFramesOfLog(const QString& path)
{
    std::ostringstream errors;
    return ReadLogFile(path.toStdString(), false, errors).entries;
}

// What the display shows after the frames: the last heading it can read, truncated.
int LastHeadingShown(const std::vector<LogEntry>& frames)
{
    int shown = -1;
    for (const LogEntry& entry : frames) {
        const CanMsg& frame = entry.message;
        if (frame.Id != HeadingFrameId || frame.Len < 3)
            continue;
        const uint16_t raw = uint16_t(frame.Data[1] | frame.Data[2] << 8);
        if (raw <= 0xFFFC)
            shown = int(ConvertHeading(raw));
    }
    return shown;
}

QString FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString::number(probe.serverPort());
}

// The simulator as a gateway, its standard output and error read as one, stopped when the test ends.
class Gateway : public Program {
public:
    explicit Gateway(const QStringList& arguments)
        : Program(QProcessEnvironment::systemEnvironment(), QProcess::MergedChannels,
                  ProgramUnderTest("SIMULATOR_UNDER_TEST", SIMULATOR_EXE), arguments)
    {
    }
    // The first whole line said that holds `words`; empty until one has been said.
    QString LineWith(const QString& words)
    {
        QStringList lines = Said().split('\n');
        lines.removeLast();  // not yet ended
        for (const QString& line : lines) {
            if (line.contains(words))
                return line;
        }
        return {};
    }
    QString Said()
    {
        out_ += process.readAll();
        return QString::fromUtf8(out_);
    }

private:
    QByteArray out_;
};

}  // namespace

Q_DECLARE_METATYPE(Rewrite)

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void LoadDigitStrip() { Q_INIT_RESOURCE(digits); }

class GatewaysEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadDigitStrip(); }
    void ARealCaptureThroughTheGatewayShowsExactly_data();
    void ARealCaptureThroughTheGatewayShowsExactly();
};

void GatewaysEndToEndTest::ARealCaptureThroughTheGatewayShowsExactly_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<Rewrite>("headingFromZero");
    QTest::addColumn<QString>("channel");  // %1 a free port; "pty" names a pseudo-terminal
    QTest::addColumn<QString>("speed");
    QTest::addColumn<uint>("gone");

    QTest::newRow("ydraw over TCP") << "merrimac-ydwg-2020.raw" << Rewrite(RawHeadingFromZero)
                                    << "ydraw:tcp://127.0.0.1:%1" << "1" << uint(ILLNET);
    // About 90 messages a second in the capture: ten times as fast stays under a full bus, which
    // an emulated computer keeps up with (fifty times as fast is four times a full bus).
    QTest::newRow("actisense") << "ydnu-02-raymarine-ev1.dle" << Rewrite(DleHeadingFromZero) << "actisense:pty"
                               << "10" << uint(ILLHW);
    QTest::newRow("ikonvert on a pty") << "ikonvert.log" << Rewrite(IkonvertHeadingFromZero) << "ikonvert:pty"
                                       << "50" << uint(ILLHW);
    QTest::newRow("ikonvert over TCP") << "ikonvert.log" << Rewrite(IkonvertHeadingFromZero)
                                       << "ikonvert:tcp://127.0.0.1:%1" << "50" << uint(ILLNET);
    QTest::newRow("n2kascii over TCP") << "actisense-w2k-n2k.raw" << Rewrite(N2kAsciiHeadingFromZero)
                                       << "n2kascii:tcp://127.0.0.1:%1" << "1" << uint(ILLNET);
    QTest::newRow("mxpgn over TCP") << "candumpSample2.txt" << Rewrite(ScreenHeadingFromZero)
                                    << "mxpgn:tcp://127.0.0.1:%1" << "4" << uint(ILLNET);
    QTest::newRow("candump over TCP") << "candumpSample3.txt" << Rewrite(CandumpHeadingFromZero)
                                      << "candump:tcp://127.0.0.1:%1" << "4" << uint(ILLNET);
    // A minute of a bus with an autopilot (heading/track control, rudder), captured with tcpdump:
    // about 790 frames a second, twice as fast under a full bus.
    QTest::newRow("pcap over candump TCP") << "can0-2.pcap" << Rewrite(PcapHeadingFromZero)
                                           << "candump:tcp://127.0.0.1:%1" << "2" << uint(ILLNET);
}

void GatewaysEndToEndTest::ARealCaptureThroughTheGatewayShowsExactly()
{
    QFETCH(QString, capture);
    QFETCH(Rewrite, headingFromZero);
    QFETCH(QString, channel);
    QFETCH(QString, speed);
    QFETCH(uint, gone);

    QFile original(QStringLiteral(VEILLE_BUS_SAMPLES "/") + capture);
    QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(original.fileName()));
    QTemporaryDir work;
    const QString log = work.filePath(capture);
    QFile rewritten(log);
    QVERIFY(rewritten.open(QIODevice::WriteOnly));
    rewritten.write(headingFromZero(original.readAll()));
    rewritten.close();
    const std::vector<LogEntry> frames = capture.endsWith(QLatin1String(".dle")) ? BusFramesOfDle(log) : BusFramesOfLog(log);
    const int heading = LastHeadingShown(frames);
    QVERIFY2(heading >= 0, "the capture's headings are no longer those of address 0");

    Reference reference;
    const std::vector<Row> table = TableOf(frames);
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
    const QImage gatewayGone = reference.Panel(StatusTextOf(QRCVEMPTY | gone).toLatin1().constData());

    // A network gateway serves once it says so; a pseudo-terminal is named.
    const bool pty = channel.endsWith(QLatin1String(":pty"));
    const QString served = pty ? channel : channel.arg(FreePort());
    Gateway gateway({QStringLiteral("--channel"), served, QStringLiteral("--replay"), log, QStringLiteral("--speed"), speed});
    const QString ready = pty ? QStringLiteral(" on /dev/") : QStringLiteral(" serving ");
    QTRY_VERIFY_WITH_TIMEOUT(!gateway.LineWith(ready).isEmpty(), WaitMs);
    Program tool(pty ? served.section(':', 0, 0) + ':' + gateway.LineWith(ready).section(' ', -1) : served);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);
    const unsigned long window = FindCaption(RunningCaption);
    const auto shows = [&](const QRect& area, const QImage& drawn) { return Screenshot(window, area) == drawn; };
    const QImage title = reference.Cell(0, 0, QStringLiteral("Identificateur"));
    QTRY_VERIFY_WITH_TIMEOUT(shows(reference.CellArea(0, 0), title), WaitMs);

    Click(window, ButtonCentre);
    // The simulator ends once the program has taken every frame, and the gateway goes with it.
    QVERIFY2(gateway.EndsWithZero(3 * WaitMs), qPrintable(gateway.Said()));
    QVERIFY2(!gateway.Said().contains(QLatin1String("did not reach")), qPrintable(gateway.Said()));
    QTRY_VERIFY_WITH_TIMEOUT(shows(reference.PanelArea(), gatewayGone), WaitMs);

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
    QTRY_COMPARE_WITH_TIMEOUT(DisplayedValue(Screenshot(window)), heading, WaitMs);

    RequestClose(window);
    QVERIFY(tool.EndsWithZero());
}

QTEST_MAIN(GatewaysEndToEndTest)
#include "GatewaysEndToEndTest.moc"
