// The driver library loaded from beside the test, recording what a link receives into the file
// that VEILLE_BUS_RECORD names: every frame, those the full queue loses too, flushed while the
// channel is open and appended to by the next CAN_Init; a file that cannot be opened, said in one
// line with CAN_Init's status the link's; a file that cannot keep up, which loses lines and never
// frames and says how many where they are missing; a full disk, and a pipe whose reader left;
// and a recording of a real capture, played by the simulator, recorded again identical. The
// link is a candump server of the test's own, or the simulator as one: what every link hands to
// the queue is recorded alike.
#include "DriverHarness.h"
#include "ReadLog.h"
#include "Recording.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

QString ChannelOn(quint16 port) { return QStringLiteral("candump:tcp://127.0.0.1:%1").arg(port); }

void RecordInto(const QString& file) { qputenv("VEILLE_BUS_RECORD", file.toUtf8()); }

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

// A server of candump lines of the test's own, on a loopback port.
struct TestServer : LoopbackServer {
    TestServer() : LoopbackServer(QStringLiteral("candump")) {}
};

struct SentFrame {
    CanMsg message{};
    QByteArray line;
};

SentFrame Frame(uint32_t i)
{
    SentFrame sent;
    CanMsg& m = sent.message;
    const QByteArray number = QByteArray::number(i, 16).toUpper();
    switch (i % 4) {
    case 0:  // extended, eight bytes
        m = {i, MsgTypeExtended, 8, {uint8_t(i), 1, 2, 3, 4, 5, 6, uint8_t(i >> 8)}};
        sent.line = number.rightJustified(8, '0') + '#' + QByteArray::number(i & 0xFF, 16).rightJustified(2, '0') +
                    "010203040506" + QByteArray::number((i >> 8) & 0xFF, 16).rightJustified(2, '0');
        break;
    case 1:  // standard, two bytes
        m = {i & 0x7FF, MsgTypeStandard, 2, {0xAB, 0xCD}};
        sent.line = QByteArray::number(i & 0x7FF, 16).rightJustified(3, '0') + "#ABCD";
        break;
    case 2:  // an extended remote request of eight bytes
        m = {i, uint8_t(MsgTypeExtended | MsgTypeRemote), 8, {}};
        sent.line = number.rightJustified(8, '0') + "#R8";
        break;
    default:  // a standard remote request, no data
        m = {i & 0x7FF, uint8_t(MsgTypeStandard | MsgTypeRemote), 0, {}};
        sent.line = QByteArray::number(i & 0x7FF, 16).rightJustified(3, '0') + "#R";
        break;
    }
    sent.line = "(1502984866.421964) can0 " + sent.line + '\n';
    return sent;
}

QList<QByteArray> LinesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast();  // after the last LF, or the whole of an empty file
    return lines;
}

// The write calls that process `pid`'s recording writer thread made so far, as the kernel counts
// them.
long long WriterWrites(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + '/' + task + QStringLiteral("/comm"));
        QFile io(tasks + '/' + task + QStringLiteral("/io"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "pcan_usb_record" ||
            !io.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("syscw:"))
                return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

class RecordingDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }
    void TearDown() override { qunsetenv("VEILLE_BUS_RECORD"); }

    LoadedDriver driver;
    QTemporaryDir dir;
    CanMsg message{};
};

TEST_F(RecordingDriver, EveryFrameIsRecordedAsReceivedWhileOpenAndANewInitAppends)
{
    const QString log = dir.filePath(QStringLiteral("bus.log"));
    RecordInto(log);
    TestServer server;
    SetDriverChannel(server.Channel());
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(server.Accept());

    // More than the queue holds, none read: the link takes what the queue has room for, the rest
    // waiting with the server, and the log keeps each frame received, written while the channel
    // is still open; read, the rest come and are recorded in turn.
    const uint32_t sent = ReceiveQueueCapacity + 1000;
    QByteArray stream;
    for (uint32_t i = 0; i < sent; ++i)
        stream += Frame(i).line;
    server.Send(stream);
    ASSERT_TRUE(WaitFor([&] { return LinesOf(log).size() > qsizetype(ReceiveQueueCapacity - StreamReadRoom); }))
        << LinesOf(log).size() << " lines of " << sent;
    ASSERT_EQ(ReadFrames(sent).size(), sent);
    ASSERT_TRUE(WaitFor([&] { return LinesOf(log).size() == qsizetype(sent); }))
        << LinesOf(log).size() << " lines of " << sent;
    const qint64 end = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "nothing lost over TCP";

    std::ostringstream errors;
    const ReadLog recorded = ReadLogFile(log.toStdString(), true, errors);
    ASSERT_EQ(recorded.end, LogReader::Result::End) << errors.str();
    ASSERT_EQ(recorded.entries.size(), sent);
    const QList<QByteArray> lines = LinesOf(log);
    for (uint32_t i = 0; i < sent; ++i) {
        const LogEntry& entry = recorded.entries[i];
        ASSERT_TRUE(Same(entry.message, Frame(i).message)) << "line " << i << ": " << lines[i].constData();
        ASSERT_EQ(lines[i].split(' ').value(1), "candump") << "the channel's kind, for a server of lines";
        ASSERT_GE(entry.micros / 1'000'000, start) << "the wall clock when received: " << lines[i].constData();
        ASSERT_LE(entry.micros / 1'000'000, end) << lines[i].constData();
        if (i > 0)
            ASSERT_GE(entry.micros, recorded.entries[i - 1].micros) << "in the order received";
    }
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);

    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(server.Accept());
    server.Send(Frame(1).line);
    ASSERT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    const QList<QByteArray> appended = LinesOf(log);
    ASSERT_EQ(appended.size(), qsizetype(sent) + 1) << "CAN_Close writes what is held; the file appended to";
    EXPECT_EQ(appended.mid(0, sent), lines);
    EXPECT_TRUE(appended.last().endsWith(" candump 001#ABCD")) << appended.last().constData();
}

TEST_F(RecordingDriver, AFileThatCannotBeOpenedIsOneLineAndTheChannelOpensUnrecorded)
{
    const QString fifo = dir.filePath(QStringLiteral("nobody-reads"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString file;
        QString said;  // what is wrong and what mends it
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("gone/bus.log")),
         QStringLiteral("cannot be opened to be written (No such file or directory), so nothing is recorded: its "
                        "folder does not exist, or unset VEILLE_BUS_RECORD")},
        {dir.path(), QStringLiteral("cannot be opened to be written (Is a directory), so nothing is recorded: that is "
                                    "a folder: name a file in it, or unset VEILLE_BUS_RECORD")},
        {fifo, QStringLiteral("cannot be opened to be written (No such device or address), so nothing is recorded: "
                              "that is a pipe that nobody reads: start its reader first, or unset VEILLE_BUS_RECORD")},
        // The folder is there; its file system makes no files.
        {QStringLiteral("/proc/bus.log"),
         QStringLiteral("cannot be opened to be written (No such file or directory), so nothing is recorded: its file "
                        "system takes no new files: name a file on another, or unset VEILLE_BUS_RECORD")},
    };
    TestServer server;
    SetDriverChannel(server.Channel());
    for (const Case& c : cases) {
        RecordInto(c.file);
        StandardError said;
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u) << "the link's status";
        EXPECT_EQ(said.Text(), QStringLiteral("libpcan_usb: VEILLE_BUS_RECORD: '%1' ").arg(c.file) + c.said + '\n');
        ASSERT_TRUE(server.Accept());
        server.Send(Frame(0).line);
        EXPECT_EQ(ReadFrames(1).size(), 1u) << "frames are read unrecorded";
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    }

    // A link that cannot open says its own line alone, its status CAN_Init's; nothing recorded.
    const QString log = dir.filePath(QStringLiteral("bus.log"));
    RecordInto(log);
    SetDriverChannel(ChannelOn(FreePort()));
    StandardError said;
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), ILLNET);
    const QString text = said.Text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("libpcan_usb: candump:")) && text.count('\n') == 1) << qPrintable(text);
    EXPECT_TRUE(LinesOf(log).isEmpty());
}

// Links planted in a folder shared with other users: one of another user's is not followed,
// wherever it stands in a chain, nor is a disk's device written to; the user's own links are,
// to a file that is there or one made for the recording, and so is a link of the owner of the
// folder that holds it, as the kernel's protected_symlinks has it (the system's /dev/stdout).
// Planting another user's link takes root.
TEST_F(RecordingDriver, AnotherUsersLinkIsNotFollowedTheUsersOwnAre)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's link takes root";
    const uid_t otherUser = 65534;  // nobody
    const auto path = [this](const char* name) { return QFile::encodeName(dir.filePath(QString::fromLatin1(name))); };
    const auto plant = [&](const char* target, const char* name, bool others) {
        return symlink(target, path(name).constData()) == 0 &&
               (!others || lchown(path(name).constData(), otherUser, otherUser) == 0);
    };
    QFile precious(dir.filePath(QStringLiteral("precious")));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    ASSERT_TRUE(plant("precious", "planted", true));
    ASSERT_TRUE(plant("planted", "mine-to-planted", false));
    ASSERT_TRUE(plant("precious", "mine", false));
    ASSERT_TRUE(plant("mine", "mine-to-mine", false));
    ASSERT_TRUE(plant("made-for-it.log", "mine-dangling", false));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("theirs")));
    ASSERT_EQ(chown(path("theirs").constData(), otherUser, otherUser), 0);
    ASSERT_TRUE(plant("../precious", "theirs/in-their-folder", true));
    ASSERT_EQ(mknod(path("disk").constData(), S_IFBLK | 0600, makedev(7, 0)), 0) << "a loop device's node";

    const QString othersLink = QStringLiteral(
        "is a link of another user's (uid 65534) in a folder not theirs, which is not followed, so nothing is "
        "recorded: name the file itself or a link of this user's own, or unset VEILLE_BUS_RECORD");
    struct Case {
        const char* named;
        QString said;           // empty where it is recorded
        const char* recorded;  // the file that the line reaches
    };
    const Case cases[] = {
        {"planted", othersLink, nullptr},
        {"mine-to-planted", othersLink, nullptr},
        {"disk", QStringLiteral("is a disk's device, not a file, so nothing is recorded: name a file, a pipe or a "
                                "terminal, or unset VEILLE_BUS_RECORD"),
         nullptr},
        {"mine", QString(), "precious"},
        {"mine-to-mine", QString(), "precious"},
        {"mine-dangling", QString(), "made-for-it.log"},
        {"theirs/in-their-folder", QString(), "precious"},
    };
    TestServer server;
    SetDriverChannel(server.Channel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const qsizetype before = LinesOf(dir.filePath(QStringLiteral("precious"))).size();
        RecordInto(dir.filePath(QString::fromLatin1(c.named)));
        StandardError said;
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u) << "the link's status";
        const QString line = QStringLiteral("libpcan_usb: VEILLE_BUS_RECORD: '%1' ")
                                 .arg(dir.filePath(QString::fromLatin1(c.named))) + c.said + '\n';
        EXPECT_EQ(said.Text().toStdString(), c.said.isEmpty() ? std::string() : line.toStdString());
        ASSERT_TRUE(server.Accept());
        server.Send(Frame(1).line);
        EXPECT_EQ(ReadFrames(1).size(), 1u) << "frames are read, recorded or not";
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
        if (c.recorded != nullptr) {
            const QList<QByteArray> lines = LinesOf(dir.filePath(QString::fromLatin1(c.recorded)));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.last().endsWith(" candump 001#ABCD")) << lines.last().constData();
        } else {
            EXPECT_EQ(LinesOf(dir.filePath(QStringLiteral("precious"))).size(), before) << "nothing reached it";
        }
    }

    // The kernel's link to an open pipe, as /dev/stdout is when the output is piped: its text
    // names no file, the pipe is written.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    RecordInto(QStringLiteral("/proc/self/fd/%1").arg(ends[1]));
    StandardError said;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(said.Text().toStdString(), "");
    ASSERT_TRUE(server.Accept());
    server.Send(Frame(1).line);
    EXPECT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    char line[256] = {};
    EXPECT_GT(read(ends[0], line, sizeof line - 1), 0);
    EXPECT_TRUE(QByteArray(line).endsWith(" candump 001#ABCD\n")) << line;
    close(ends[0]);
    close(ends[1]);
}

TEST_F(RecordingDriver, AFileThatCannotKeepUpLosesLinesNeverFramesAndSaysHowManyWhereTheyAreMissing)
{
    // A pipe of one page that nobody reads until the end: the writer's buffer fills behind it.
    const QString fifo = dir.filePath(QStringLiteral("slow"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    RecordInto(fifo);
    TestServer server;
    SetDriverChannel(server.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(server.Accept());

    // Twice what the buffer holds, read as they come: every frame reaches the reader.
    const uint32_t sent = uint32_t(2 * RecordingBufferSize / size_t(Frame(0).line.size()) + 1);
    const uint32_t chunk = 2000;
    for (uint32_t first = 0; first < sent; first += chunk) {
        const uint32_t count = std::min(chunk, sent - first);
        QByteArray stream;
        for (uint32_t i = first; i < first + count; ++i)
            stream += Frame(i).line;
        server.Send(stream);
        const std::vector<CanMsg> read = ReadFrames(count);
        ASSERT_EQ(read.size(), count) << "from frame " << first;
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(Same(read[i], Frame(first + i).message)) << "frame " << first + i;
    }
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "no frame lost";

    // Read at last: each line in order, the lost ones counted by a comment where they are missing.
    const QRegularExpression comment(QStringLiteral("^# (\\d+) lines? not written$"));
    QByteArray pending;
    uint32_t next = 0;  // the frame the next line must carry
    uint64_t lost = 0;
    bool inOrder = true;
    const bool all = WaitFor([&] {
        char bytes[65536];
        ssize_t got;
        while ((got = read(reader, bytes, sizeof bytes)) > 0)
            pending.append(bytes, got);
        qsizetype end;
        while (inOrder && (end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const QRegularExpressionMatch counted = comment.match(QString::fromLatin1(line));
            const ParsedLine parsed = ParseLogLine(line.toStdString());
            if (counted.hasMatch()) {
                lost += counted.captured(1).toULongLong();
                next += counted.captured(1).toUInt();
            } else if (parsed.kind == LineKind::Frame && next < sent && Same(parsed.entry.message, Frame(next).message)) {
                ++next;
            } else {
                ADD_FAILURE() << "after frame " << next << ": " << line.constData();
                inOrder = false;
            }
        }
        return next >= sent || !inOrder;
    });
    EXPECT_TRUE(all && inOrder) << next << " of " << sent << " frames accounted for";
    EXPECT_EQ(next, sent);
    EXPECT_GT(lost, 0u) << "the buffer filled";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    close(reader);
}

// A pipe whose reader takes nothing more: CAN_Close lets go of what is held within
// RecordingLastWriteBound of the request, wherever the writer was in its wait on the pipe.
TEST_F(RecordingDriver, CloseIsBoundedOnAPipeThatTakesNothingMore)
{
    const QString fifo = dir.filePath(QStringLiteral("stuck"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int pipeSize = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeSize, 0);
    RecordInto(fifo);
    TestServer server;
    SetDriverChannel(server.Channel());
    // Rounds enough that a close landing anywhere in the writer's wait is seen; the quickest of
    // them is compared, so that a busy machine's late wake-ups do not count as the wait's.
    qint64 quickest = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
        ASSERT_TRUE(server.Accept());
        QByteArray stream;
        for (uint32_t i = 0; i < uint32_t(2 * pipeSize / Frame(0).line.size()); ++i)
            stream += Frame(i).line;
        server.Send(stream);
        ASSERT_TRUE(WaitFor([&] {
            int held = 0;
            return ioctl(reader, FIONREAD, &held) == 0 && held == pipeSize;
        })) << "the pipe filled";
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
        quickest = std::min(quickest, clock.elapsed());
        char drained[65536];
        while (read(reader, drained, sizeof drained) > 0) {
        }
    }
    EXPECT_LE(quickest, RecordingLastWriteBound.count() + 150);
    close(reader);
}

// A program without Qt's network module, which ignores SIGPIPE for its sockets, as the tool is:
// the driver's probe recording into a pipe whose reader leaves.
TEST(RecordingIntoAPipe, AReaderThatLeavesEndsNoProgramAndNoFrame)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TestServer server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VEILLE_BUS_RECORD"), fifo);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(YDRAW_PROBE), {QStringLiteral("watch"), server.Channel()});
    QByteArray said;
    const auto sees = [&](const QByteArray& line) {
        return WaitFor([&] {
            said += probe.readAllStandardOutput();
            return said.contains(line) || probe.state() == QProcess::NotRunning;
        }) && said.contains(line);
    };
    ASSERT_TRUE(sees("open 0x0\n")) << said.constData();
    ASSERT_TRUE(server.Accept());

    server.Send(Frame(0).line);
    ASSERT_TRUE(sees("frame 0\n")) << said.constData();
    char line[256];
    ASSERT_TRUE(WaitFor([&] { return read(reader, line, sizeof line) > 0; })) << "the line reached the pipe";
    close(reader);
    const long long writes = WriterWrites(probe.processId());
    server.Send(Frame(4).line);
    ASSERT_TRUE(WaitFor([&] { return WriterWrites(probe.processId()) > writes || probe.state() == QProcess::NotRunning; }));
    server.Send(Frame(8).line);
    EXPECT_TRUE(sees("frame 8\n")) << "the probe ended: " << probe.exitStatus() << ' ' << probe.exitCode();
    EXPECT_EQ(probe.state(), QProcess::Running);
    probe.kill();
    probe.waitForFinished(BusTimeoutMs);
}

TEST_F(RecordingDriver, AFullDiskLosesLinesNeverFramesAndHoldsNoCall)
{
    // Every write refused (ENOSPC), as on a full disk.
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        GTEST_SKIP() << "no /dev/full";
    RecordInto(QStringLiteral("/dev/full"));
    TestServer server;
    SetDriverChannel(server.Channel());
    StandardError said;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(said.Text(), QString()) << "it can be opened";
    ASSERT_TRUE(server.Accept());
    const uint32_t sent = 2 * ReceiveQueueCapacity;
    for (uint32_t first = 0; first < sent; first += ReceiveQueueCapacity / 2) {
        QByteArray stream;
        for (uint32_t i = first; i < first + ReceiveQueueCapacity / 2; ++i)
            stream += Frame(i).line;
        server.Send(stream);
        const std::vector<CanMsg> read = ReadFrames(ReceiveQueueCapacity / 2);
        ASSERT_EQ(read.size(), ReceiveQueueCapacity / 2) << "from frame " << first;
        for (size_t i = 0; i < read.size(); ++i)
            ASSERT_TRUE(Same(read[i], Frame(first + uint32_t(i)).message)) << "frame " << first + i;
    }
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "no frame lost";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u) << "the lines held let go, the disk not waited for";
}

// The simulator serving `log` as candump lines to the driver, which records into `record`.
void RecordServed(const QString& log, const QString& record, size_t frames)
{
    const quint16 port = FreePort();
    QProcess simulator;
    simulator.start(QStringLiteral(VEILLE_BUS_SIM), {QStringLiteral("--channel"), ChannelOn(port),
                                                     QStringLiteral("--replay"), log, QStringLiteral("--speed"),
                                                     QStringLiteral("20")});
    QByteArray said;
    ASSERT_TRUE(WaitFor([&] {
        said += simulator.readAllStandardError();
        return said.contains("serving candump lines") || simulator.state() == QProcess::NotRunning;
    }) && said.contains("serving candump lines")) << said.constData();
    RecordInto(record);
    SetDriverChannel(ChannelOn(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(ReadFrames(frames).size(), frames);
    EXPECT_TRUE(WaitFor([&] { return simulator.state() == QProcess::NotRunning; }));
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    if (simulator.state() != QProcess::NotRunning) {
        simulator.kill();
        simulator.waitForFinished(BusTimeoutMs);
    }
}

TEST_F(RecordingDriver, ARecordedCaptureReplayedByTheSimulatorIsRecordedAgainIdentical)
{
    const QString capture = QStringLiteral(VEILLE_BUS_SAMPLES "/candumpSample3.txt");
    std::ostringstream errors;
    const ReadLog captured = ReadLogFile(capture.toStdString(), true, errors);
    ASSERT_EQ(captured.end, LogReader::Result::End) << errors.str();

    const QString first = dir.filePath(QStringLiteral("first.log"));
    const QString second = dir.filePath(QStringLiteral("second.log"));
    RecordServed(capture, first, captured.entries.size());
    RecordServed(first, second, captured.entries.size());
    for (const QString& recording : {first, second}) {
        const ReadLog recorded = ReadLogFile(recording.toStdString(), true, errors);
        ASSERT_EQ(recorded.end, LogReader::Result::End) << errors.str();
        ASSERT_EQ(recorded.entries.size(), captured.entries.size()) << qPrintable(recording);
        for (size_t i = 0; i < recorded.entries.size(); ++i)
            ASSERT_TRUE(Same(recorded.entries[i].message, captured.entries[i].message))
                << qPrintable(recording) << " frame " << i;
    }
}

}  // namespace
