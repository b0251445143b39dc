// The tool end to end, as a user runs it: the real window, the real driver library and the real
// acquisition thread in this process under X (xcb), connected to a private virtual bus that a
// helper process serves, fed by veille-bus-sim --flood in a process of its own.
//
//   end_to_end_bench e2e SECONDS PLOT.png   four flood rates and a run with the heading frame
//   end_to_end_bench busy SECONDS           a full bus and 20 000/s beside a busy process on the
//                                           last CPU, this process left free to use any
//   end_to_end_bench soak SECONDS           one long run at a full bus, with its memory over time
//   end_to_end_bench floods SECONDS [--vm HARNESS] [--before BENCH]
//                                           busy floods (BusyFloods.h) over the virtual bus and a
//                                           gateway, each run a flood-run of this build and of
//                                           BENCH's in turn; with HARNESS also while a VM runs
//   end_to_end_bench socketcan-floods SECONDS [--before BENCH]
//                                           the same over vcan0, in the VM
//   end_to_end_bench flood-run SECONDS LINK RATE
//                                           one flood over LINK (virtual, gateway or socketcan),
//                                           its figures in one line
//
// The flood's frame n is due n / rate seconds after the simulator starts and carries n in its
// eight data bytes. The benchmark wraps the driver's CAN_Read to count passes, frames and loss
// reports and to note when each frame is read; it watches the paint events of the grid, the
// status panels, the window and the heading display, and at each grid paint reads the highest
// frame number on screen from the texts the grid's view paints. Every frame up to that number is
// then counted on screen, the table taking frames in order. Send times come from the flood's
// schedule, anchored on the earliest arrival (the least transport delay, well under a
// millisecond, is thus left out of the latency). When this process is pinned to some CPUs its
// helpers run on the others.
#include "BusyFloods.h"
#include "EndToEndFigures.h"
#include "EventLoopWait.h"
#include "FrameTable.h"
#include "HelperProcess.h"
#include "LatencyLossPlot.h"
#include "MainThreadTime.h"
#include "MemoryWatch.h"
#include "WindowUnderFlood.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QLoggingCategory>
#include <QTcpServer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr double FullBusRate = 3731;
constexpr double FloodRates[] = {1000, FullBusRate, 10000, 20000};
constexpr double BusyRates[] = {FullBusRate, 20000};  // beside a busy process on the other CPU
constexpr double HeadingRunRate = FullBusRate;
constexpr int SoakWarmUpSeconds = 10;

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString FreeLoopbackChannel(quint16& port)
{
    port = FreePort();
    return QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(port);
}

bool BusServed(quint16 port)
{
    QTcpServer probe;
    return !probe.listen(QHostAddress::LocalHost, port) && probe.serverError() == QAbstractSocket::AddressInUseError;
}

// The virtual bus's server, in a process of its own, so that relaying the frames costs the
// measured process nothing.
int ServeBus(int argc, char** argv, const QString& interface)
{
    QCoreApplication application(argc, argv);
    std::unique_ptr<QCanBusDevice> device(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interface));
    if (!device || !device->connectDevice())
        return 1;
    QObject::connect(device.get(), &QCanBusDevice::framesReceived, [&] { device->readAllFrames(); });
    return QCoreApplication::exec();
}

// A busy process beside the tool: what a machine doing other work gives it.
[[noreturn]] void Spin()
{
    for (volatile uint64_t turns = 0;; turns = turns + 1) {
    }
}

std::unique_ptr<Helper> StartBus(const QString& channel, quint16 port)
{
    // The virtual bus's chatter about its server and sockets.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.*.info=false"));
    auto bus = std::make_unique<Helper>(QCoreApplication::applicationFilePath(),
                                        QStringList{QStringLiteral("serve-bus"), channel.section(QLatin1Char(':'), 1)});
    if (!WaitUntil([port] { return BusServed(port); }, 10000))
        Fail("the virtual bus did not come up");
    return bus;
}

enum class Mode { Rates, Busy, Soak };

int Measure(int argc, char** argv, Mode mode, int seconds, const QString& plotPath)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    quint16 port = 0;
    const QString channel = FreeLoopbackChannel(port);
    qputenv("VEILLE_BUS_CHANNEL", channel.toUtf8());
    TimedApplication application(argc, argv);
    const std::unique_ptr<Helper> bus = StartBus(channel, port);

    WindowUnderFlood bench(channel, QStringLiteral(SIMULATOR_EXE));
    std::vector<Scenario> scenarios;
    std::unique_ptr<Helper> competitor;
    if (mode == Mode::Soak) {
        scenarios.push_back({QStringLiteral("soak 3731/s x7"), FullBusRate, FrameRows, false});
    } else if (mode == Mode::Busy) {
        const int lastCpu = int(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
        competitor = std::make_unique<Helper>(QCoreApplication::applicationFilePath(), QStringList{"spin"}, lastCpu);
        for (double rate : BusyRates)
            scenarios.push_back({QStringLiteral("busy %1/s x7").arg(rate), rate, FrameRows, false});
    } else {
        for (double rate : FloodRates)
            scenarios.push_back({QStringLiteral("flood %1/s x7").arg(rate), rate, FrameRows, false});
        scenarios.push_back(
            {QStringLiteral("%1/s x6 + heading").arg(HeadingRunRate), HeadingRunRate, FrameRows - 1, true});
    }

    std::printf("End to end: %d s a run, eight-byte frames, virtual bus %s\n", seconds, qPrintable(channel));
    std::fflush(stdout);
    std::vector<Figures> results;
    for (const Scenario& scenario : scenarios) {
        results.push_back(bench.Run(scenario, seconds));
        std::printf("  done: %s\n", qPrintable(scenario.name));
        std::fflush(stdout);
    }
    std::printf("\n");
    PrintHeader();
    for (const Figures& figures : results)
        PrintRow(figures);
    PrintLegend();

    if (mode == Mode::Soak) {
        const std::vector<long>& rss = results[0].rssBySecond;
        if (rss.size() > size_t(SoakWarmUpSeconds)) {
            const auto [low, high] = std::minmax_element(rss.begin() + SoakWarmUpSeconds, rss.end());
            std::printf("\nSoak RSS: %.2f MB after %d s, %.2f MB at the end (%+.2f MB); %.2f to %.2f MB from %d s on\n",
                        Megabytes(rss[SoakWarmUpSeconds]), SoakWarmUpSeconds, Megabytes(rss.back()),
                        Megabytes(rss.back() - rss[SoakWarmUpSeconds]), Megabytes(*low), Megabytes(*high),
                        SoakWarmUpSeconds);
            std::printf("RSS by minute (MB):");
            for (size_t i = 0; i < rss.size(); i += 60)
                std::printf(" %.2f", Megabytes(rss[i]));
            std::printf("\n");
        }
    } else if (mode == Mode::Rates) {
        std::vector<RatePoint> points;
        for (const Figures& f : results)
            if (!f.scenario.heading)
                points.push_back({f.scenario.rate, f.latencyP50, f.latencyP99,
                                  f.Sent() > 0 ? 100.0 * double(f.Lost()) / double(f.Sent()) : 0});
        if (WriteLatencyLossPlot(points, plotPath))
            std::printf("\nPlot: %s\n", qPrintable(plotPath));
        else
            std::printf("\nThe plot could not be written to %s\n", qPrintable(plotPath));
    }
    return 0;
}

// One flood in this process, for the busy floods' table.
int MeasureOneFlood(int argc, char** argv, const QString& link, double rate, int seconds)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    quint16 port = 0;
    QString channel;
    if (link == QLatin1String("virtual"))
        channel = FreeLoopbackChannel(port);
    else if (link == QLatin1String("gateway"))
        channel = QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(FreePort());
    else if (link == QLatin1String("socketcan"))
        channel = QStringLiteral("socketcan:vcan0");
    else
        Fail(qPrintable("no link " + link));
    qputenv("VEILLE_BUS_CHANNEL", channel.toUtf8());
    TimedApplication application(argc, argv);
    const std::unique_ptr<Helper> bus = port != 0 ? StartBus(channel, port) : nullptr;
    WindowUnderFlood bench(channel, QStringLiteral(SIMULATOR_EXE));
    PrintRunLine(bench.Run({QStringLiteral("%1 %2/s").arg(link).arg(rate), rate, FrameRows, false, false}, seconds));
    return 0;
}

// floods and socketcan-floods: SECONDS [--vm HARNESS] [--before BENCH]
int MeasureBusyFloods(int argc, char** argv, FloodLinks links, int seconds)
{
    QCoreApplication application(argc, argv);
    QString harness;
    QStringList benches;
    for (int k = 3; k + 1 < argc; k += 2) {
        if (std::strcmp(argv[k], "--vm") == 0 && links == FloodLinks::ThisMachine)
            harness = QString::fromLocal8Bit(argv[k + 1]);
        else if (std::strcmp(argv[k], "--before") == 0)
            benches << QString::fromLocal8Bit(argv[k + 1]);
        else
            return 2;
    }
    if (argc % 2 == 0)
        return 2;
    benches << QCoreApplication::applicationFilePath();
    return RunBusyFloods(links, seconds, benches, harness);
}

}  // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("serve-bus") && argc == 3)
        return ServeBus(argc, argv, QString::fromLocal8Bit(argv[2]));
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == QLatin1String("spin") && argc == 2)
        Spin();
    if (mode == QLatin1String("e2e") && argc == 4 && seconds > 0)
        return Measure(argc, argv, Mode::Rates, seconds, QString::fromLocal8Bit(argv[3]));
    if (mode == QLatin1String("busy") && argc == 3 && seconds > 0)
        return Measure(argc, argv, Mode::Busy, seconds, {});
    if (mode == QLatin1String("soak") && argc == 3 && seconds > 0)
        return Measure(argc, argv, Mode::Soak, seconds, {});
    if (mode == QLatin1String("flood-run") && argc == 5 && seconds > 0 && std::atof(argv[4]) > 0)
        return MeasureOneFlood(argc, argv, QString::fromLocal8Bit(argv[3]), std::atof(argv[4]), seconds);
    int status = 2;
    if (mode == QLatin1String("floods") && seconds > 0)
        status = MeasureBusyFloods(argc, argv, FloodLinks::ThisMachine, seconds);
    if (mode == QLatin1String("socketcan-floods") && seconds > 0)
        status = MeasureBusyFloods(argc, argv, FloodLinks::SocketCan, seconds);
    if (status != 2)
        return status;
    std::fprintf(stderr,
                 "usage: end_to_end_bench e2e SECONDS PLOT.png | busy SECONDS | soak SECONDS\n"
                 "       | floods SECONDS [--vm HARNESS] [--before BENCH] | socketcan-floods SECONDS [--before BENCH]\n"
                 "       | flood-run SECONDS virtual|gateway|socketcan RATE\n");
    return 2;
}
