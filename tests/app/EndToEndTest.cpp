// The program as a user runs it, on a private X server: the simulator feeds a private virtual
// bus, xdotool clicks, and the screen is read back.
#include "RunningProgram.h"

#include <QImage>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWidget>

namespace {

constexpr const char* LayoutCaption = "Veille bus";
constexpr const char* DriverMissingCaption = "erreur";

const QRect FirstRowIdCell(145, 35, 88, 15);  // grid row 1, column 0

bool HasText(const QImage& screen, const QRect& cell)
{
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (qGray(screen.pixel(x, y)) < 96)
                return true;
    return false;
}

// The command line of a desktop entry's Exec key, its field codes left out.
QStringList ExecCommand(const QString& entry)
{
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Exec=")))
            continue;
        QStringList command = line.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command.removeIf([](const QString& word) { return word.startsWith(QLatin1Char('%')); });
        return command;
    }
    return {};
}

class Simulator : public Program {
public:
    explicit Simulator(const QString& channel)
        : Program(channel, ProgramUnderTest("SIMULATOR_UNDER_TEST", SIMULATOR_EXE)) {}
};

}  // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void LoadDigitStrip() { Q_INIT_RESOURCE(digits); }

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LoadDigitStrip(); }
    void ConnectShowsFramesAndHeading();
    void MenuEntryWithOnlyAUserFileShowsFrames();
    void ConnectedToAGatewayShowsItsFramesAndHeading_data();
    void ConnectedToAGatewayShowsItsFramesAndHeading();
    void SecondStartIsRefused();
    void AnyWindowWithTheRunningCaptionBlocksTheStart();
    void InstanceWithoutDriverLetsASecondOneStart();
};

void EndToEndTest::ConnectShowsFramesAndHeading()
{
    const QString channel = FreeLoopbackChannel();
    Program tool(channel);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);
    Simulator simulator(channel);
    const unsigned long window = FindCaption(RunningCaption);
    QTRY_COMPARE_WITH_TIMEOUT(DisplayedValue(Screenshot(window)), 888, WaitMs);

    Click(window, ButtonCentre);
    QTRY_VERIFY_WITH_TIMEOUT(HasText(Screenshot(window), FirstRowIdCell), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(DisplayedValue(Screenshot(window)) >= 0 &&
                                 DisplayedValue(Screenshot(window)) < 360,
                             WaitMs);
    Screenshot(window).save(QDir::temp().filePath("veille-bus-end-to-end.png"));

    // Closing while frames flow ends the program cleanly.
    RequestClose(window);
    QVERIFY(tool.EndsWithZero());
}

// Started as the desktop's menu starts it, from its entry's Exec line with the program on the
// PATH, with no channel in the environment and no system file: the user's file alone names the
// simulator's bus.
void EndToEndTest::MenuEntryWithOnlyAUserFileShowsFrames()
{
    const QStringList command = ExecCommand(ProgramUnderTest("VEILLE_BUS_MENU_ENTRY", VEILLE_BUS_DESKTOP_ENTRY));
    QVERIFY(!command.isEmpty());
    QTemporaryDir bin;
    QVERIFY(QFile::link(ProgramUnderTest("VEILLE_BUS_UNDER_TEST", VEILLE_BUS_EXE), bin.filePath(command.first())));
    QTemporaryDir config;
    const QString channel = FreeLoopbackChannel();
    QVERIFY(QDir().mkpath(config.filePath("veille-bus")));
    QFile settings(config.filePath("veille-bus/veille-bus.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("# the simulator's bus\nchannel=" + channel.toUtf8() + "\n");
    settings.close();

    QProcessEnvironment environment = ProgramEnvironment(channel);
    environment.remove("VEILLE_BUS_CHANNEL");
    environment.remove("VEILLE_BUS_RECORD");
    environment.insert("XDG_CONFIG_HOME", config.path());
    environment.insert("XDG_CONFIG_DIRS", config.filePath("no-system-file"));
    environment.insert("PATH", bin.path() + ':' + environment.value("PATH"));
    const QString program = QStandardPaths::findExecutable(command.first(), {bin.path()});
    QVERIFY(!program.isEmpty());
    Program tool(environment, QProcess::ForwardedChannels, program, command.mid(1));
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);
    Simulator simulator(channel);
    const unsigned long window = FindCaption(RunningCaption);
    QTRY_COMPARE_WITH_TIMEOUT(DisplayedValue(Screenshot(window)), 888, WaitMs);
    Click(window, ButtonCentre);
    QTRY_VERIFY_WITH_TIMEOUT(HasText(Screenshot(window), FirstRowIdCell), WaitMs);
    RequestClose(window);
    QVERIFY(tool.EndsWithZero());
}

// The simulator as a gateway's server (%1 its port), the program its client: an NMEA 2000
// gateway's RAW lines, a socketcand server's bus.
void EndToEndTest::ConnectedToAGatewayShowsItsFramesAndHeading_data()
{
    QTest::addColumn<QString>("served");
    QTest::newRow("ydraw") << "ydraw:tcp://127.0.0.1:%1";
    QTest::newRow("socketcand") << "socketcand:tcp://127.0.0.1:%1/can0";
}

void EndToEndTest::ConnectedToAGatewayShowsItsFramesAndHeading()
{
    QFETCH(QString, served);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    const QString channel = served.arg(port);
    probe.close();
    Simulator gateway(channel);
    const auto listens = [port] {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        return client.waitForConnected(100);
    };
    QTRY_VERIFY_WITH_TIMEOUT(listens(), WaitMs);

    Program tool(channel);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);
    const unsigned long window = FindCaption(RunningCaption);
    // Painted, so that the click finds the button: a slow or emulated computer maps the window
    // well before it has drawn it.
    QTRY_COMPARE_WITH_TIMEOUT(DisplayedValue(Screenshot(window)), 888, WaitMs);
    Click(window, ButtonCentre);
    QTRY_VERIFY_WITH_TIMEOUT(HasText(Screenshot(window), FirstRowIdCell), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(DisplayedValue(Screenshot(window)) >= 0 &&
                                 DisplayedValue(Screenshot(window)) < 360,
                             WaitMs);
    RequestClose(window);
    QVERIFY(tool.EndsWithZero());
}

void EndToEndTest::SecondStartIsRefused()
{
    const QString channel = FreeLoopbackChannel();
    Program first(channel);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);

    Program second(channel);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RefusedCaption) != 0, WaitMs);
    PressReturn(FindCaption(RefusedCaption));
    QVERIFY(second.EndsWithZero());
    QVERIFY(FindCaption(RunningCaption) != 0);

    RequestClose(FindCaption(RunningCaption));
    QVERIFY(first.EndsWithZero());
}

void EndToEndTest::AnyWindowWithTheRunningCaptionBlocksTheStart()
{
    QWidget other;
    other.setWindowTitle(QString::fromLatin1(RunningCaption));
    other.show();
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);

    Program tool(FreeLoopbackChannel());
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RefusedCaption) != 0, WaitMs);
    PressReturn(FindCaption(RefusedCaption));
    QVERIFY(tool.EndsWithZero());
}

void EndToEndTest::InstanceWithoutDriverLetsASecondOneStart()
{
    // A copy of the program alone in its folder finds no driver beside it.
    QTemporaryDir alone;
    const QString copy = alone.filePath("Veille_bus");
    QVERIFY(QFile::copy(VEILLE_BUS_EXE, copy));
    const QString channel = FreeLoopbackChannel();
    Program withoutDriver(channel, copy);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(DriverMissingCaption) != 0, WaitMs);
    PressReturn(FindCaption(DriverMissingCaption));
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(LayoutCaption) != 0, WaitMs);

    Program second(channel);
    QTRY_VERIFY_WITH_TIMEOUT(FindCaption(RunningCaption) != 0, WaitMs);
    QCOMPARE(withoutDriver.process.state(), QProcess::Running);

    RequestClose(FindCaption(RunningCaption));
    QVERIFY(second.EndsWithZero());
    RequestClose(FindCaption(LayoutCaption));
    QVERIFY(withoutDriver.EndsWithZero());
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
