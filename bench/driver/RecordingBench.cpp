// What recording costs (VEILLE_BUS_RECORD): the simulator as a gateway floods RAW lines over TCP on
// loopback at a 250 kbit/s bus's most (3 731 frames/s) and at 20 000 frames/s, SECONDS each
// (default 20), while this process reads through the driver without pause, once unrecorded and
// once recorded into a file. For each run: frames sent, read and lost (from the frames' own
// numbers), the link thread's share of a CPU and its CPU time for each frame, the writer
// thread's share, the file's lines and those it says it lost, and the process's resident memory
// two seconds into the flood (its buffers in use by then), at its end and at its highest
// (sampled each second). Then the
// busiest real capture (tests/data, about 362 frames/s) played at its own pace through the
// same link, recorded: the log's size for a minute of that bus.
//   recording_bench [SECONDS]
#include "DriverHarness.h"
#include "DriverInProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The CPU time of the process's thread named `name`, in seconds, to the nanosecond that the
// scheduler counts (clock ticks are too coarse for a thread this idle); 0 without one.
double ThreadCpuSeconds(const char* name)
{
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile sched(QStringLiteral("/proc/self/task/%1/sched").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !sched.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : sched.readAll().split('\n'))
            if (line.startsWith("se.sum_exec_runtime"))
                return line.split(':').value(1).trimmed().toDouble() / 1e3;  // milliseconds
    }
    return 0;
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The frame's number, as the flood writes it in its eight bytes, least significant first.
long long NumberOf(const CanMsg& message)
{
    unsigned long long number = 0;
    for (int i = message.Len - 1; i >= 0; --i)
        number = number << 8 | message.Data[i];
    return static_cast<long long>(number);
}

struct Run {
    long long sent = 0;
    long long read = 0;
    long long lost = 0;
    double linkShare = 0;
    double linkMicrosPerFrame = 0;
    double writerShare = 0;
    long long lines = 0;
    long long linesLost = 0;
    long rssWarm = 0;
    long rssEnd = 0;
    long rssHighest = 0;
};

// The file's frame lines and the lines its comments say were not written.
void CountLines(const QString& path, Run& run)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QRegularExpression comment(QStringLiteral("^# (\\d+) lines? not written$"));
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const QRegularExpressionMatch counted = comment.match(QString::fromLatin1(line));
        if (counted.hasMatch())
            run.linesLost += counted.captured(1).toLongLong();
        else if (!line.isEmpty())
            ++run.lines;
    }
}

// The simulator serving RAW lines on `port` with `arguments`, once it serves.
void StartServing(QProcess& simulator, quint16 port, QStringList arguments)
{
    simulator.start(QStringLiteral(VEILLE_BUS_SIM),
                    QStringList{QStringLiteral("--channel"), QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(port)} +
                        arguments);
    WaitFor([&] { return simulator.readAllStandardError().contains("serving RAW lines"); });
}

Run Flood(int rate, int seconds, const QString& record)
{
    const quint16 port = FreePort();
    QProcess simulator;
    StartServing(simulator, port, {QStringLiteral("--flood"), QString::number(rate), QStringLiteral("--seconds"),
                                   QString::number(seconds), QStringLiteral("--ids"), QStringLiteral("100")});
    if (record.isEmpty())
        qunsetenv("VEILLE_BUS_RECORD");
    else
        qputenv("VEILLE_BUS_RECORD", record.toUtf8());
    SetDriverChannel(QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(port));
    Run run;
    if (DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) != 0) {
        std::fprintf(stderr, "recording_bench: the flood's gateway cannot be opened\n");
        return run;
    }
    const double linkBefore = ThreadCpuSeconds("pcan_usb");
    const double writerBefore = ThreadCpuSeconds("pcan_usb_record");
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sampled;
    sampled.start();
    long long expected = 0;
    CanMsg message;
    int emptyAfterEnd = 0;  // until the simulator has ended and nothing more comes
    while (emptyAfterEnd < 1000) {
        if (sampled.elapsed() >= 1000) {
            const long resident = ResidentKiB();
            run.rssHighest = std::max(run.rssHighest, resident);
            if (run.rssWarm == 0 && clock.elapsed() >= 2000)
                run.rssWarm = resident;
            sampled.restart();
        }
        if (DriverBinding.CAN_Read(&message) == 0) {
            const long long number = NumberOf(message);
            run.lost += number > expected ? number - expected : 0;
            expected = number + 1;
            ++run.read;
            continue;
        }
        if (simulator.state() == QProcess::NotRunning || simulator.waitForFinished(0))
            ++emptyAfterEnd;
        usleep(100);
    }
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double linkCpu = ThreadCpuSeconds("pcan_usb") - linkBefore;
    const double writerCpu = ThreadCpuSeconds("pcan_usb_record") - writerBefore;
    run.rssEnd = ResidentKiB();
    run.rssHighest = std::max(run.rssHighest, run.rssEnd);
    DriverBinding.CAN_Close();

    const QByteArray report = simulator.readAllStandardOutput();
    const int at = report.indexOf("sent ");
    run.sent = at >= 0 ? report.mid(at + 5).split(' ').first().toLongLong() : 0;
    run.lost += run.sent > expected ? run.sent - expected : 0;
    run.linkShare = linkCpu / wall;
    run.writerShare = writerCpu / wall;
    if (run.read > 0)
        run.linkMicrosPerFrame = linkCpu * 1e6 / static_cast<double>(run.read);
    if (!record.isEmpty())
        CountLines(record, run);
    return run;
}

// The capture at its own pace, recorded: the log's bytes for a minute of it.
void BusyBoatMinute(const QString& capture, const QString& record)
{
    if (!QFileInfo::exists(capture)) {
        std::printf("busy boat: %s is absent\n", qPrintable(capture));
        return;
    }
    const quint16 port = FreePort();
    QProcess simulator;
    StartServing(simulator, port, {QStringLiteral("--replay"), capture});
    qputenv("VEILLE_BUS_RECORD", record.toUtf8());
    SetDriverChannel(QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(port));
    if (DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) != 0)
        return;
    QElapsedTimer clock;
    CanMsg message;
    long long frames = 0;
    while (simulator.state() != QProcess::NotRunning && !simulator.waitForFinished(0)) {
        if (DriverBinding.CAN_Read(&message) == 0) {
            if (frames++ == 0)
                clock.start();
            continue;
        }
        usleep(1000);
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    while (DriverBinding.CAN_Read(&message) == 0)
        ++frames;
    DriverBinding.CAN_Close();
    const double bytes = static_cast<double>(QFileInfo(record).size());
    std::printf("busy boat: %s, %lld frames in %.2f s (%.0f frames/s), %.1f bytes a line: %.2f MB a minute\n",
                qPrintable(QFileInfo(capture).fileName()), frames, seconds, static_cast<double>(frames) / seconds,
                bytes / static_cast<double>(frames), bytes / seconds * 60 / 1e6);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    LoadedDriver driver;
    QTemporaryDir dir;
    if (!driver.bound || seconds <= 0 || !dir.isValid())
        return 1;
    std::printf("%7s %8s %9s %9s %5s %9s %11s %10s %9s %6s %22s\n", "rate", "recorded", "sent", "read", "lost",
                "link CPU", "link us/fr", "writer CPU", "lines", "l.lost", "RSS KiB 2 s/end/max");
    for (int rate : {3731, 20000}) {
        for (bool recorded : {false, true}) {
            const QString record = recorded ? dir.filePath(QStringLiteral("flood-%1.log").arg(rate)) : QString();
            const Run run = Flood(rate, seconds, record);
            std::printf("%7d %8s %9lld %9lld %5lld %8.1f%% %11.3f %9.1f%% %9lld %6lld %8ld/%ld/%ld\n", rate,
                        recorded ? "yes" : "no", run.sent, run.read, run.lost, 100 * run.linkShare,
                        run.linkMicrosPerFrame, 100 * run.writerShare, run.lines, run.linesLost, run.rssWarm,
                        run.rssEnd, run.rssHighest);
            std::fflush(stdout);
            if (recorded)
                QFile::remove(record);
        }
    }
    BusyBoatMinute(QStringLiteral(VEILLE_BUS_SAMPLES "/merrimac-ydwg-2020.raw"), dir.filePath(QStringLiteral("boat.log")));
    return 0;
}
