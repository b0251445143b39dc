// The simulator as its own process on a private virtual bus, heard by Qt's own canbusutil: an
// independent listener, in another process. Every wait is bounded and waits for what the
// listener prints or for a process to end.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <set>

#include "LinePeer.h"
#include "MalformedLines.h"

// Failures show texts as texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

constexpr int PollMs = 10;
constexpr int StartMs = 10000;
constexpr int ExitMs = 10000;
// The probe's frames, which tell that the listener hears the bus; no test sends this identifier.
constexpr uint32_t ProbeId = 0x7FF;
const QString ProbeLine = "7FF [0]";

// Runs the event loop until `done` holds or `timeoutMs` have passed; tells which.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(PollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool PortAccepts(quint16 port, int timeoutMs)
{
    return WaitUntil(
        [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            WaitUntil([&socket] { return socket.state() != QAbstractSocket::ConnectingState &&
                                         socket.state() != QAbstractSocket::HostLookupState; },
                      1000);
            return socket.state() == QAbstractSocket::ConnectedState;
        },
        timeoutMs);
}

QStringList Lines(QProcess& process, QByteArray& partial, QProcess::ProcessChannel channel)
{
    process.setReadChannel(channel);
    partial += process.readAll();
    QStringList lines;
    for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
        lines << QString::fromLatin1(partial.left(end)).simplified();
    return lines;
}

// A process that is stopped, and waited for, when the test ends.
class Child {
public:
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            WaitUntil([this] { return process.state() == QProcess::NotRunning; }, ExitMs);
        }
    }
    bool Ended(int timeoutMs)
    {
        return WaitUntil([this] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess process;
};

// canbusutil -l on the bus, its frames as "ID [n] BB BB ..." lines with the time each arrived.
class Listener : public Child {
public:
    Listener(quint16 port, const QElapsedTimer& clock) : clock_(clock)
    {
        const QString canbusutil = QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/canbusutil";
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            for (const QString& line : Lines(process, partial_, QProcess::StandardOutput)) {
                if (line == ProbeLine) {
                    ++probes_;
                } else {
                    frames_ << line;
                    arrivals_.push_back(clock_.elapsed());
                }
            }
        });
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(canbusutil, {"-l", "virtualcan", QString("tcp://127.0.0.1:%1/can0").arg(port)});
    }
    const QStringList& Frames() const { return frames_; }
    int64_t ArrivalMs(int frame) const { return arrivals_[static_cast<size_t>(frame)]; }
    int Probes() const { return probes_; }

private:
    const QElapsedTimer& clock_;
    QByteArray partial_;
    QStringList frames_;
    std::vector<int64_t> arrivals_;
    int probes_ = 0;
};

class Simulator : public Child {
public:
    Simulator(const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process.setProcessEnvironment(environment);
        process.start(VEILLE_BUS_SIM, arguments);
    }
    QString Out()
    {
        out_ += QString::fromUtf8(process.readAllStandardOutput());
        return out_;
    }
    QString Err()
    {
        err_ += QString::fromUtf8(process.readAllStandardError());
        return err_;
    }
    bool EndedWell(int timeoutMs)
    {
        return Ended(timeoutMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // The count in the simulator's closing report.
    int Sent()
    {
        const QRegularExpressionMatch match = QRegularExpression("sent (\\d+) frames").match(Out());
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

private:
    QString out_;
    QString err_;
};

QProcessEnvironment EnvironmentWithout(const char* variable)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(variable);
    return environment;
}

// "ID [n] BB BB ..." as canbusutil prints a frame, from a capture's line in either can-utils
// format; empty for comments.
QString CaptureFrame(const QString& line)
{
    static const QRegularExpression logLine("^\\(\\d+\\.\\d+\\)\\s+\\S+\\s+([0-9A-F]+)#([0-9A-F]*)\\s*$");
    static const QRegularExpression screenLine("^\\s*\\S+\\s+([0-9A-F]+)\\s+\\[(\\d)\\]\\s*(.*)$");
    if (line.trimmed().startsWith('#'))
        return {};
    if (const QRegularExpressionMatch m = logLine.match(line); m.hasMatch()) {
        QStringList bytes;
        for (int i = 0; i < m.captured(2).size(); i += 2)
            bytes << m.captured(2).mid(i, 2);
        return (QStringList{m.captured(1), QString("[%1]").arg(bytes.size())} + bytes).join(' ');
    }
    if (const QRegularExpressionMatch m = screenLine.match(line); m.hasMatch())
        return QString("%1 [%2] %3").arg(m.captured(1), m.captured(2), m.captured(3)).simplified();
    return {};
}

class SimulatorOnTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/canbusutil").isExecutable())
            GTEST_SKIP() << "Qt's canbusutil is not installed (package libqt6serialbus6-bin)";
        NewBus();
    }

    // A bus of the test's own, with nobody on it yet.
    void NewBus()
    {
        simulator.reset();
        listener.reset();
        port = FreePort();
        channel = QString("virtualcan:tcp://127.0.0.1:%1/can0").arg(port);
        clock.start();
    }

    // Starts the listener, which serves the bus, and makes sure it hears the bus: a probe of our
    // own sends until the listener prints one of its frames.
    Listener& ListenFirst()
    {
        listener = std::make_unique<Listener>(port, clock);
        EXPECT_TRUE(PortAccepts(port, StartMs)) << "the listener serves no bus";
        std::unique_ptr<QCanBusDevice> probe(
            QCanBus::instance()->createDevice("virtualcan", QString("tcp://127.0.0.1:%1/can0").arg(port)));
        EXPECT_TRUE(probe && probe->connectDevice());
        EXPECT_TRUE(WaitUntil([&] { return probe->state() == QCanBusDevice::ConnectedState; }, StartMs));
        EXPECT_TRUE(WaitUntil(
            [&] {
                probe->writeFrame(QCanBusFrame(ProbeId, QByteArray()));
                return listener->Probes() > 0;
            },
            StartMs))
            << "the listener hears nothing";
        probe->disconnectDevice();
        WaitUntil([&] { return probe->state() == QCanBusDevice::UnconnectedState; }, StartMs);
        return *listener;
    }

    Simulator& Run(QStringList arguments)
    {
        simulator = std::make_unique<Simulator>(QStringList{"--channel", channel} + arguments,
                                                EnvironmentWithout("VEILLE_BUS_CHANNEL"));
        return *simulator;
    }

    bool Heard(size_t frames, int timeoutMs)
    {
        return WaitUntil([&] { return static_cast<size_t>(listener->Frames().size()) >= frames; }, timeoutMs);
    }

    quint16 port = 0;
    QString channel;
    QElapsedTimer clock;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Simulator> simulator;
};

TEST_F(SimulatorOnTheBus, DefaultBoatOnTheChannelOfTheEnvironmentIsHeardWhole)
{
    ListenFirst();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEILLE_BUS_CHANNEL", channel);
    simulator = std::make_unique<Simulator>(QStringList{}, environment);

    const std::set<QString> expectedIds = {"09F10500", "09F10D00", "09F11200", "09F11300", "09F80101", "09F80201",
                                           "0DF11900", "18EEFF00", "18EEFF01", "1DF01100", "1DF01101", "701"};
    auto ids = [this] {
        std::set<QString> seen;
        for (const QString& frame : listener->Frames())
            seen.insert(frame.section(' ', 0, 0));
        return seen;
    };
    ASSERT_TRUE(WaitUntil([&] { return ids() == expectedIds && listener->Frames().count() > 150; }, 30000))
        << "heard " << listener->Frames().join('\n').toStdString();

    simulator->process.terminate();
    ASSERT_TRUE(simulator->EndedWell(ExitMs)) << simulator->Err().toStdString();
    const int sent = simulator->Sent();
    ASSERT_TRUE(Heard(static_cast<size_t>(sent), ExitMs));
    EXPECT_EQ(listener->Frames().size(), sent) << "every frame sent is heard, none more";

    // The first two seconds of heading: 0 degrees, then 1 degree (175 in 0.0001 rad), the
    // sequence identifier counting.
    QStringList headings;
    for (const QString& frame : listener->Frames())
        if (frame.startsWith("09F11200"))
            headings << frame;
    ASSERT_GE(headings.size(), 20);
    for (int i = 0; i < 20; ++i) {
        const QString raw = i < 10 ? "00 00" : "AF 00";
        EXPECT_EQ(headings[i], QString("09F11200 [8] %1 %2 FF 7F FF 7F FC").arg(i, 2, 16, QChar('0')).toUpper().arg(raw));
    }
}

TEST_F(SimulatorOnTheBus, SimulatorServesTheBusWhenNoneRunsAndStopsOnSigint)
{
    Run({});
    ASSERT_TRUE(PortAccepts(port, StartMs)) << simulator->Err().toStdString();
    listener = std::make_unique<Listener>(port, clock);
    ASSERT_TRUE(WaitUntil(
        [this] { return listener->Frames().filter(QRegularExpression("^09F11200 ")).size() >= 3; }, StartMs));

    ::kill(static_cast<pid_t>(simulator->process.processId()), SIGINT);
    ASSERT_TRUE(simulator->EndedWell(ExitMs)) << simulator->Err().toStdString();
    EXPECT_GT(simulator->Sent(), 0);
    EXPECT_TRUE(simulator->Err().contains("this program serves it now")) << simulator->Err().toStdString();
}

TEST_F(SimulatorOnTheBus, LosingTheBusEndsTheRunWithItsCode)
{
    ListenFirst();
    Run({});
    ASSERT_TRUE(Heard(10, StartMs));
    listener->process.kill();  // it served the bus
    ASSERT_TRUE(simulator->Ended(ExitMs));
    EXPECT_EQ(simulator->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(simulator->process.exitCode(), 69);
    EXPECT_TRUE(simulator->Err().contains("the channel closed")) << simulator->Err().toStdString();
}

TEST_F(SimulatorOnTheBus, FloodCountArrivesExactly)
{
    constexpr int Count = 3731;
    constexpr int Ids = 7;
    ListenFirst();
    Run({"--flood", "3731", "--count", QString::number(Count), "--ids", QString::number(Ids)});
    ASSERT_TRUE(simulator->EndedWell(30000)) << simulator->Err().toStdString();
    ASSERT_EQ(simulator->Sent(), Count);
    ASSERT_TRUE(Heard(Count, ExitMs)) << "heard " << listener->Frames().size();
    ASSERT_EQ(listener->Frames().size(), Count);
    for (int n = 0; n < Count; ++n) {
        QStringList bytes;
        for (int i = 0; i < 8; ++i)
            bytes << QString("%1").arg(static_cast<int64_t>(n) >> (8 * i) & 0xFF, 2, 16, QChar('0')).toUpper();
        const QString expected =
            QString("%1 [8] %2").arg(0x10000000 + n % Ids, 8, 16, QChar('0')).toUpper().arg(bytes.join(' '));
        ASSERT_EQ(listener->Frames()[n], expected) << "frame " << n;
    }
    std::printf("flood report: %s", qPrintable(simulator->Out()));
}

TEST_F(SimulatorOnTheBus, RealCapturesArriveWholeAndInOrder)
{
    const QDir samples(VEILLE_BUS_SAMPLES);
    const struct {
        const char* file;
        const char* speed;
        int frames;
    } captures[] = {{"candumpSample2.txt", "20", 402}, {"candumpSample3.txt", "40", 2368}};
    for (const auto& capture : captures) {
        SCOPED_TRACE(capture.file);
        QFile file(samples.filePath(capture.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList expected;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (const QString frame = CaptureFrame(QString::fromLatin1(line)); !frame.isEmpty())
                expected << frame;
        ASSERT_EQ(expected.size(), capture.frames);

        NewBus();
        ListenFirst();
        Run({"--replay", file.fileName(), "--speed", capture.speed, "--strict"});
        ASSERT_TRUE(simulator->EndedWell(60000)) << simulator->Err().toStdString();
        EXPECT_EQ(simulator->Sent(), capture.frames);
        ASSERT_TRUE(Heard(static_cast<size_t>(capture.frames), ExitMs));
        EXPECT_EQ(listener->Frames(), expected);
    }
}

class TimedLog : public SimulatorOnTheBus {
protected:
    // Frames 1 to `count`, one second apart.
    QString Write(int count)
    {
        EXPECT_TRUE(directory.isValid());
        const QString path = directory.filePath("timed.log");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < count; ++i)
            file.write(QString("(%1.000000) can0 0000000%2#%3\n").arg(1000 + i).arg(i + 1).arg(i, 2, 10, QChar('0')).toLatin1());
        return path;
    }
    QTemporaryDir directory;
};

// At four times its pace, a log of six seconds lasts a second and a half. The last frame cannot
// come earlier than that after the simulator starts; it comes well before the six seconds.
TEST_F(TimedLog, ReplayKeepsTheLogsPaceAtItsSpeed)
{
    const QString log = Write(7);
    ListenFirst();
    const int64_t started = clock.elapsed();
    Run({"--replay", log, "--speed", "4"});
    ASSERT_TRUE(simulator->EndedWell(30000)) << simulator->Err().toStdString();
    ASSERT_TRUE(Heard(7, ExitMs));
    EXPECT_EQ(listener->Frames().first(), "00000001 [1] 00");
    EXPECT_EQ(listener->Frames().last(), "00000007 [1] 06");
    const int64_t lasted = listener->ArrivalMs(6) - started;
    std::printf("last frame of a 1.5 s replay heard after %lld ms\n", static_cast<long long>(lasted));
    EXPECT_GE(lasted, 1500);
    EXPECT_LT(lasted, 5000);
}

TEST_F(TimedLog, LoopPlaysTheLogAgainUntilStopped)
{
    const QString log = Write(3);
    ListenFirst();
    Run({"--replay", log, "--speed", "100", "--loop"});
    ASSERT_TRUE(Heard(9, StartMs));
    simulator->process.terminate();
    ASSERT_TRUE(simulator->EndedWell(ExitMs)) << simulator->Err().toStdString();
    ASSERT_TRUE(Heard(static_cast<size_t>(simulator->Sent()), ExitMs));
    for (int i = 0; i < listener->Frames().size(); ++i)
        ASSERT_TRUE(listener->Frames()[i].startsWith(QString("0000000%1 ").arg(i % 3 + 1))) << i;
}

// Logs that once overflowed the times, stalled the run or ran the simulator out of memory: a gap
// too large is a malformed line, a wait longer than a timer takes is waited in several, and an
// endless line is read in bounded memory and stopped by a signal while it loads.
TEST_F(TimedLog, HostileLogsAreMalformedLinesNotOverflowsStallsOrCrashes)
{
    const auto log = [this](const char* name, const char* text) {
        QFile file(directory.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    const QString farApart = log("far.log", "(0.0) can0 00000001#\n(9300000000.0) can0 00000002#\n"
                                            "(9300000000.5) can0 00000003#\n");
    const QString jump = QString("%1:2: its timestamp comes 9300000000 s after the frame before, more than a day")
                             .arg(farApart);
    ListenFirst();
    Run({"--replay", farApart});
    ASSERT_TRUE(simulator->EndedWell(30000)) << simulator->Err().toStdString();
    ASSERT_TRUE(Heard(2, ExitMs));
    EXPECT_EQ(listener->Frames(), (QStringList{"00000001 [0]", "00000003 [0]"}));
    EXPECT_TRUE(simulator->Err().contains(jump + "; line skipped")) << simulator->Err().toStdString();

    // Read as it plays, a strict log stops at its first malformed line.
    Run({"--replay", farApart, "--strict", "--loop"});
    ASSERT_TRUE(simulator->Ended(30000));
    EXPECT_EQ(simulator->process.exitCode(), 65);
    EXPECT_EQ(simulator->Sent(), 1);
    EXPECT_TRUE(simulator->Err().contains(jump + "\n")) << simulator->Err().toStdString();

    // 36 minutes at a thousandth of the pace: a wait of 2 160 000 000 ms, which no Qt timer takes.
    const QString pause = log("pause.log", "(0.0) can0 00000004#\n(2160.0) can0 00000005#\n");
    Run({"--replay", pause, "--speed", "0.001"});
    ASSERT_TRUE(Heard(4, StartMs));
    simulator->process.terminate();
    ASSERT_TRUE(simulator->EndedWell(ExitMs)) << simulator->Err().toStdString();
    EXPECT_EQ(simulator->Sent(), 1);
    EXPECT_EQ(simulator->Err(), "") << "the pause is waited for in silence";

    for (int signal : {SIGINT, SIGTERM}) {
        Run({"--replay", "/dev/zero"});
        ASSERT_TRUE(WaitUntil([this] { return simulator->Err().contains("line skipped"); }, StartMs))
            << simulator->Err().toStdString();
        ::kill(static_cast<pid_t>(simulator->process.processId()), signal);
        ASSERT_TRUE(simulator->EndedWell(ExitMs)) << "signal " << signal << ": " << simulator->Err().toStdString();
    }
    EXPECT_EQ(listener->Frames().size(), 4) << "no more than the logs' frames";
}

// The bus's server is a peer of the test's own that sends the simulator every malformed line:
// the simulator sends on, refuses each line, and ends well when stopped.
TEST_F(SimulatorOnTheBus, AServerSendingGarbageNeitherStopsNorMisleadsTheSimulator)
{
    PeerServer server;
    channel = QString("virtualcan:tcp://127.0.0.1:%1/can1").arg(server.port);
    Run({});
    std::optional<LinePeer> peer = server.Accept();
    ASSERT_TRUE(peer.has_value()) << simulator->Err().toStdString();
    EXPECT_EQ(peer->ReadLine(), "connect:can1");
    const std::vector<MalformedLine> lines = MalformedFrameLines();
    for (const MalformedLine& line : lines)
        ASSERT_TRUE(peer->SendLine(line.text)) << line.fault;

    simulator->process.terminate();
    int frames = 0;
    for (std::optional<std::string> line; (line = peer->ReadLine()) && *line != "disconnect:can1"; ++frames) {
        const std::optional<ClientMessage> message = ParseClientLine(*line);
        ASSERT_TRUE(message && message->kind == ClientMessage::Kind::Frame && message->channel == 1) << *line;
    }
    peer.reset();  // as a server does after disconnect
    ASSERT_TRUE(simulator->EndedWell(ExitMs)) << simulator->Err().toStdString();
    EXPECT_EQ(simulator->Sent(), frames);
    EXPECT_TRUE(simulator->Err().contains(QString("refused %1 lines").arg(lines.size()))) << simulator->Err().toStdString();
}

// Serving the bus, the simulator relays a peer's frames and none of its malformed lines: Qt's
// canbusutil hears the boat and, after each malformed line, the peer's next frame exactly.
TEST_F(SimulatorOnTheBus, ServingTheBusTheSimulatorRelaysOnlyExactFrames)
{
    Run({});
    ASSERT_TRUE(PortAccepts(port, StartMs)) << simulator->Err().toStdString();
    listener = std::make_unique<Listener>(port, clock);
    LinePeer peer = LinePeer::ConnectTo(port);
    ASSERT_TRUE(peer.SendLine("connect:can0"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            peer.SendLine("can0:" + std::to_string(ProbeId) + "##");
            return listener->Probes() > 0;
        },
        StartMs))
        << "the listener hears nothing";

    const std::vector<MalformedLine> lines = MalformedFrameLines();
    QStringList expected;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(peer.SendLine("can0:" + lines[i].text)) << lines[i].fault;
        ASSERT_TRUE(peer.SendLine("can0:" + std::to_string(0x1ABCDE00 + i) + "#X#" + std::to_string(10 + i)));
        expected << QString("1ABCDE%1 [1] %2").arg(i, 2, 16, QChar('0')).toUpper().arg(10 + i);
    }
    auto fromThePeer = [this] {
        return listener->Frames().filter(QRegularExpression("^1ABCDE"));
    };
    ASSERT_TRUE(WaitUntil([&] { return fromThePeer().size() >= expected.size(); }, StartMs));
    const std::set<QString> boatIds = {"09F10500", "09F10D00", "09F11200", "09F11300", "09F80101", "09F80201",
                                       "0DF11900", "18EEFF00", "18EEFF01", "1DF01100", "1DF01101", "701"};
    QStringList others;
    for (const QString& frame : listener->Frames())
        if (!boatIds.count(frame.section(' ', 0, 0)))
            others << frame;
    EXPECT_EQ(others, expected) << "nothing but the peer's exact frames";

    ASSERT_TRUE(Heard(static_cast<size_t>(listener->Frames().size()) + 3, StartMs)) << "the boat sails on";
    ::kill(static_cast<pid_t>(simulator->process.processId()), SIGINT);
    ASSERT_TRUE(simulator->EndedWell(ExitMs)) << simulator->Err().toStdString();
    EXPECT_TRUE(simulator->Err().contains(QString("refused %1 lines").arg(lines.size())))
        << simulator->Err().toStdString();
}

TEST(SimulatorRefusals, EachRefusalExitsWithItsCodeAndSaysWhy)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString badLog = directory.filePath("bad.log");
    QFile bad(badLog);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("# before its first frame\n(1.010000) can0 123#1\n(1.000000) can0 123#11\n");
    bad.close();
    const QString commentsLog = directory.filePath("comments.log");
    QFile comments(commentsLog);
    ASSERT_TRUE(comments.open(QIODevice::WriteOnly));
    comments.write("# nothing but a comment\n");
    comments.close();

    const QString noLog = directory.filePath("picture.png");
    QFile picture(noLog);
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20));
    picture.close();
    // A pcap capture of an Ethernet interface: its header, then one record of 14 bytes.
    const QString ethernetCapture = directory.filePath("eth0.pcap");
    QFile ethernet(ethernetCapture);
    ASSERT_TRUE(ethernet.open(QIODevice::WriteOnly));
    ethernet.write(QByteArray::fromHex("d4c3b2a1020004000000000000000000000004000100000001000000000000000e000000"
                                       "0e000000ffffffffffff0000000000010806"));
    ethernet.close();

    const struct {
        QStringList arguments;
        int exitCode;
        QString says;
    } cases[] = {
        {{"--help"}, 0, "--replay <file>"},
        {{"--bogus"}, 64, "Unknown option 'bogus'"},
        {{"--count", "5"}, 64, "go with --flood"},
        {{"--flood", "0"}, 64, "is not a rate"},
        {{"--flood", "10", "--length", "9"}, 64, "is not 0 to 8"},
        {{"--flood", "10", "--replay", badLog}, 64, "exclude each other"},
        {{"--replay", badLog, "--speed", "0"}, 64, "is not a number"},
        {{"--channel", "virtualcan"}, 64, "is not <plugin>:<interface>"},
        {{"--replay", badLog, "--strict"}, 65, "bad.log:2: data '1' ends with half a byte"},
        {{"--replay", "/dev/zero", "--strict"}, 65, "/dev/zero:1: longer than 1024 characters"},
        {{"--replay", commentsLog}, 65, "no frame to play"},
        {{"--replay", noLog}, 65, "picture.png: no frame to play: none of the logs and captures the simulator plays"},
        {{"--replay", ethernetCapture}, 65, "is a capture of link type 1 (EN10MB, Ethernet), not of a SocketCAN"},
        {{"--replay", directory.filePath("absent.log")}, 66, "cannot be opened"},
        {{"--replay", directory.path()}, 66, "is a directory"},
        {{"--channel", "nosuchplugin:can0"}, 69, "cannot open channel nosuchplugin:can0"},
        {{"--channel", "socketcan:veillebus9"}, 69, "socketcan:veillebus9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Simulator simulator(c.arguments, EnvironmentWithout("VEILLE_BUS_CHANNEL"));
        ASSERT_TRUE(simulator.Ended(ExitMs));
        EXPECT_EQ(simulator.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(simulator.process.exitCode(), c.exitCode);
        const QString said = simulator.Out() + simulator.Err();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        EXPECT_FALSE(c.exitCode != 0 && said.contains("sent ")) << said.toStdString();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules("qt.canbus.*.info=false");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
