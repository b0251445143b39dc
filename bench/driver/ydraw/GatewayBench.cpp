// The ydraw link at full speed: the simulator as a gateway floods RAW lines over TCP and UDP on
// loopback at a 250 kbit/s bus's most (3 731 frames/s) and at 20 000 frames/s, SECONDS each
// (default 20), while this process reads through the driver as the program does, without pause.
// For each run: frames sent, read and lost (from the frames' own numbers), the losses that reads
// reported (QOVERRUN), the share of a CPU that the link's thread took, and what it read for each
// frame: over TCP the bytes and read calls that the kernel counted for the thread; over UDP,
// whose recvmmsg the kernel does not count there, the datagrams delivered (the machine's UDP
// count, /proc/net/snmp), each holding whole lines of the flood's fixed length.
//   gateway_bench [SECONDS]
#include "DriverHarness.h"
#include "DriverInProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// What the kernel counted of the driver's thread's reads: bytes and calls (/proc task io).
struct ThreadReads {
    long long bytes = 0;
    long long calls = 0;
};

ThreadReads DriverThreadReads()
{
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile io(QStringLiteral("/proc/self/task/%1/io").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "pcan_usb" || !io.open(QIODevice::ReadOnly))
            continue;
        ThreadReads reads;
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                reads.bytes = line.mid(6).trimmed().toLongLong();
            else if (line.startsWith("syscr:"))
                reads.calls = line.mid(6).trimmed().toLongLong();
        }
        return reads;
    }
    return {};
}

// Datagrams that this machine's UDP delivered to sockets so far.
long long UdpDatagramsDelivered()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith("Udp: ") && lines[i + 1].startsWith("Udp: "))
            return lines[i + 1].split(' ').value(lines[i].split(' ').indexOf("InDatagrams")).toLongLong();
    }
    return 0;
}

quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A flood frame's RAW line: time, direction, identifier, eight bytes, CR LF.
constexpr double FloodLineLength = 12 + 3 + 8 + 8 * 3 + 2;

struct Run {
    long long sent = 0;
    long long read = 0;
    long long lost = 0;
    int lossReports = 0;
    double cpuShare = 0;
    double bytesPerFrame = 0;
    double readsPerFrame = 0;
};

// The frame's number, as the flood writes it in its eight bytes, least significant first.
long long NumberOf(const CanMsg& message)
{
    unsigned long long number = 0;
    for (int i = message.Len - 1; i >= 0; --i)
        number = number << 8 | message.Data[i];
    return static_cast<long long>(number);
}

Run Flood(const char* transport, int rate, int seconds)
{
    const quint16 port = FreePort();
    const QString channel = QStringLiteral("ydraw:%1://127.0.0.1:%2").arg(QLatin1String(transport)).arg(port);
    QProcess simulator;
    const QStringList arguments = {QStringLiteral("--channel"), channel,          QStringLiteral("--flood"),
                                   QString::number(rate),       QStringLiteral("--seconds"), QString::number(seconds),
                                   QStringLiteral("--ids"),     QStringLiteral("100")};
    const bool tcp = QLatin1String(transport) == QLatin1String("tcp");
    if (tcp) {
        simulator.start(QStringLiteral(VEILLE_BUS_SIM), arguments);
        WaitFor([&] { return simulator.readAllStandardError().contains("serving RAW lines"); });
    }
    SetDriverChannel(channel);
    Run run;
    if (DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) != 0) {
        std::fprintf(stderr, "gateway_bench: %s cannot be opened\n", qPrintable(channel));
        return run;
    }
    if (!tcp)
        simulator.start(QStringLiteral(VEILLE_BUS_SIM), arguments);

    const ThreadReads readsBefore = DriverThreadReads();
    const long long datagramsBefore = UdpDatagramsDelivered();
    const long ticksBefore = DriverThreadTicks();
    QElapsedTimer clock;
    clock.start();
    long long expected = 0;
    CanMsg message;
    // Until the simulator has ended and nothing more comes.
    int emptyAfterEnd = 0;
    while (emptyAfterEnd < 1000) {
        const DriverStatus status = DriverBinding.CAN_Read(&message);
        if (status == 0) {
            const long long number = NumberOf(message);
            run.lost += number > expected ? number - expected : 0;
            expected = number + 1;
            ++run.read;
            continue;
        }
        run.lossReports += (status & QOVERRUN) != 0;
        if (simulator.state() == QProcess::NotRunning || simulator.waitForFinished(0))
            ++emptyAfterEnd;
        usleep(100);
    }
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const long ticks = DriverThreadTicks() - ticksBefore;
    const ThreadReads readsAfter = DriverThreadReads();
    const long long datagrams = UdpDatagramsDelivered() - datagramsBefore;
    DriverBinding.CAN_Close();

    const QByteArray report = simulator.readAllStandardOutput();
    const int at = report.indexOf("sent ");
    run.sent = at >= 0 ? report.mid(at + 5).split(' ').first().toLongLong() : 0;
    run.lost += run.sent > expected ? run.sent - expected : 0;
    run.cpuShare = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    if (run.read > 0 && tcp) {
        run.bytesPerFrame = static_cast<double>(readsAfter.bytes - readsBefore.bytes) / static_cast<double>(run.read);
        run.readsPerFrame = static_cast<double>(readsAfter.calls - readsBefore.calls) / static_cast<double>(run.read);
    } else if (run.read > 0) {
        run.bytesPerFrame = FloodLineLength;
        run.readsPerFrame = static_cast<double>(datagrams) / static_cast<double>(run.read);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    LoadedDriver driver;
    if (!driver.bound || seconds <= 0)
        return 1;
    std::printf("%-4s %7s %9s %9s %6s %8s %10s %11s %11s\n", "via", "rate", "sent", "read", "lost", "reported",
                "link CPU", "bytes/frame", "reads/frame");
    std::printf("(udp: bytes/frame are the line's; reads/frame are datagrams delivered per frame)\n");
    for (const char* transport : {"tcp", "udp"}) {
        for (int rate : {3731, 20000}) {
            const Run run = Flood(transport, rate, seconds);
            std::printf("%-4s %7d %9lld %9lld %6lld %8d %9.1f%% %11.1f %11.3f\n", transport, rate, run.sent, run.read,
                        run.lost, run.lossReports, 100 * run.cpuShare, run.bytesPerFrame, run.readsPerFrame);
            std::fflush(stdout);
        }
    }
    return 0;
}
