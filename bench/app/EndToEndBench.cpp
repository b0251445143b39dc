// The tool end to end, as a user runs it: the real window, the real driver library and the real
// acquisition thread in this process under X (xcb), connected to a private virtual bus that a
// helper process serves, fed by veille-bus-sim --flood in a process of its own.
//
//   end_to_end_bench e2e SECONDS PLOT.png   four flood rates and a run with the heading frame
//   end_to_end_bench busy SECONDS           a full bus and 20 000/s beside a busy process on the
//                                           last CPU, this process left free to use any
//   end_to_end_bench soak SECONDS           one long run at a full bus, with its memory over time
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
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr double FullBusRate = 3731;
constexpr double FloodRates[] = {1000, FullBusRate, 10000, 20000};
constexpr double BusyRates[] = {FullBusRate, 20000};  // beside a busy process on the other CPU
constexpr double HeadingRunRate = FullBusRate;
constexpr int SoakWarmUpSeconds = 10;

QString FreeLoopbackChannel(quint16& port)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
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

enum class Mode { Rates, Busy, Soak };

int Measure(int argc, char** argv, Mode mode, int seconds, const QString& plotPath)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    quint16 port = 0;
    const QString channel = FreeLoopbackChannel(port);
    qputenv("VEILLE_BUS_CHANNEL", channel.toUtf8());
    TimedApplication application(argc, argv);
    // The virtual bus's chatter about its server and sockets.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.*.info=false"));
    Helper bus(QCoreApplication::applicationFilePath(),
               {QStringLiteral("serve-bus"), channel.section(QLatin1Char(':'), 1)});
    if (!WaitUntil([port] { return BusServed(port); }, 10000))
        Fail("the virtual bus did not come up");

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
    std::fprintf(stderr, "usage: end_to_end_bench e2e SECONDS PLOT.png | busy SECONDS | soak SECONDS\n");
    return 2;
}
