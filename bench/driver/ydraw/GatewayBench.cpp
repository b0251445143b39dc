// Every gateway link at full speed: the simulator as each gateway floods its lines or frames
// through loopback or a pseudo-terminal at a 250 kbit/s bus's most (3 731 frames/s) and at
// 20 000 frames/s, SECONDS each (default 20), while this process reads through the driver as the
// program does, without pause. Each flood frame is a message of its own to a message gateway.
// For each run: frames sent, read and lost (from the frames' own numbers), the losses that reads
// reported (QOVERRUN), the share of a CPU that the link's thread took, and what it read for each
// frame: over TCP and a pseudo-terminal the bytes and read calls that the kernel counted for the
// thread; over UDP, whose recvmmsg the kernel does not count there, the datagrams delivered (the
// machine's UDP count, /proc/net/snmp).
//   gateway_bench [SECONDS]
#include "DriverHarness.h"
#include "DriverInProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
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

// A link and the way to its gateway: "tcp", "udp", or "pty", where the simulator names its
// pseudo-terminal; then what the address names on the gateway (socketcand's bus), and the form an
// Actisense gateway sends.
struct Way {
    const char* plugin;
    const char* transport;
    const char* onGateway = "";
    const char* form = "";
};

const Way Ways[] = {{"ydraw", "tcp"},     {"ydraw", "udp"},    {"ydraw", "pty"},
                    {"mxpgn", "tcp"},     {"mxpgn", "udp"},    {"mxpgn", "pty"},
                    {"candump", "tcp"},   {"socketcand", "tcp", "/can0"},
                    {"n2kascii", "tcp"},  {"n2kascii", "udp"}, {"ikonvert", "tcp"},
                    {"ikonvert", "pty"},  {"actisense", "pty"},
                    {"actisense", "pty", "", "bst-d0"}, {"actisense", "pty", "", "bst-95"},
                    {"actisense", "tcp", "", "bst-d0"}, {"actisense", "tcp", "", "bst-95"},
                    {"pcdin", "tcp"},     {"pcdin", "udp"},    {"pcdin", "pty"}};

// How often the link's thread's counts are taken while frames come.
constexpr qint64 CountEveryNs = 100'000'000;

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

Run Flood(const Way& way, int rate, int seconds)
{
    const QString transport = QLatin1String(way.transport);
    const QString served = transport == QLatin1String("pty")
                               ? QStringLiteral("%1:pty").arg(QLatin1String(way.plugin))
                               : QStringLiteral("%1:%2://127.0.0.1:%3%4")
                                     .arg(QLatin1String(way.plugin), transport)
                                     .arg(FreePort())
                                     .arg(QLatin1String(way.onGateway));
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = {QStringLiteral("--channel"), served,          QStringLiteral("--flood"),
                             QString::number(rate),       QStringLiteral("--seconds"), QString::number(seconds),
                             QStringLiteral("--ids"),     QStringLiteral("100")};
    if (*way.form != '\0')
        arguments << QStringLiteral("--actisense-format") << QLatin1String(way.form);
    // A network gateway serves once it says so; a pseudo-terminal is named.
    QByteArray said;
    QString channel = served;
    if (transport != QLatin1String("udp")) {
        simulator.start(QStringLiteral(VEILLE_BUS_SIM), arguments);
        const QRegularExpression named(QStringLiteral(" on (/dev/\\S+)\n"));
        WaitFor([&] {
            said += simulator.readAll();
            if (const QRegularExpressionMatch match = named.match(QString::fromUtf8(said)); match.hasMatch())
                channel = QLatin1String(way.plugin) + ':' + match.captured(1);
            return channel != served || (transport == QLatin1String("tcp") && said.contains(" serving ")) ||
                   simulator.state() == QProcess::NotRunning;
        });
    }
    SetDriverChannel(channel);
    Run run;
    if (DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) != 0) {
        std::fprintf(stderr, "gateway_bench: %s cannot be opened\n", qPrintable(channel));
        return run;
    }
    // Datagrams reach only a port that already listens.
    if (transport == QLatin1String("udp"))
        simulator.start(QStringLiteral(VEILLE_BUS_SIM), arguments);

    const ThreadReads readsBefore = DriverThreadReads();
    const long long datagramsBefore = UdpDatagramsDelivered();
    const long ticksBefore = DriverThreadTicks();
    QElapsedTimer clock;
    clock.start();
    // The thread's counts, taken while it runs: a link whose serial device has hung up ends its
    // thread before CAN_Close.
    ThreadReads readsAfter = readsBefore;
    long ticksAfter = ticksBefore;
    qint64 countedNs = 0;
    const auto count = [&] {
        if (const long ticks = DriverThreadTicks(); ticks >= 0) {
            ticksAfter = ticks;
            readsAfter = DriverThreadReads();
            countedNs = clock.nsecsElapsed();
        }
    };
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
        else if (clock.nsecsElapsed() - countedNs > CountEveryNs)
            count();
        usleep(100);
    }
    count();
    const double wall = static_cast<double>(countedNs) / 1e9;
    const long ticks = ticksAfter - ticksBefore;
    const long long datagrams = UdpDatagramsDelivered() - datagramsBefore;
    DriverBinding.CAN_Close();

    said += simulator.readAll();
    const QByteArray report = "veille-bus-sim: sent ";
    const int at = said.indexOf(report);
    run.sent = at >= 0 ? said.mid(at + report.size()).split(' ').first().toLongLong() : 0;
    run.lost += run.sent > expected ? run.sent - expected : 0;
    run.cpuShare = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    if (run.read > 0 && transport != QLatin1String("udp")) {
        run.bytesPerFrame = static_cast<double>(readsAfter.bytes - readsBefore.bytes) / static_cast<double>(run.read);
        run.readsPerFrame = static_cast<double>(readsAfter.calls - readsBefore.calls) / static_cast<double>(run.read);
    } else if (run.read > 0) {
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
    std::printf("%-10s %-4s %-6s %7s %9s %9s %6s %8s %10s %11s %11s\n", "link", "via", "form", "rate", "sent", "read",
                "lost", "reported", "link CPU", "bytes/frame", "reads/frame");
    std::printf("(udp: bytes/frame not counted; reads/frame are datagrams delivered per frame)\n");
    for (const Way& way : Ways) {
        for (int rate : {3731, 20000}) {
            const Run run = Flood(way, rate, seconds);
            std::printf("%-10s %-4s %-6s %7d %9lld %9lld %6lld %8d %9.1f%% %11.1f %11.3f\n", way.plugin, way.transport,
                        *way.form != '\0' ? way.form : "-", rate, run.sent, run.read, run.lost, run.lossReports,
                        100 * run.cpuShare, run.bytesPerFrame, run.readsPerFrame);
            std::fflush(stdout);
        }
    }
    return 0;
}
