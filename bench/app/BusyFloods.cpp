#include "BusyFloods.h"

#include "BenchClock.h"
#include "BenchFigures.h"
#include "EndToEndFigures.h"
#include "EventLoopWait.h"
#include "HelperProcess.h"
#include "MemoryWatch.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Eight-byte frames a second: a quiet boat, a busy one, a full 250 kbit/s bus (29-bit
// identifiers), a fast bus; then more than the tool keeps, whose run says the most it keeps.
constexpr double Rates[] = {10, 360, 1908, 20000};
constexpr double FullBusRate = 1908;
constexpr double FastRate = 20000;

// Beyond: the virtual bus's own link reads about 100 000 frames a second, what it does not take
// waiting unbounded in the bus's server; a gateway leaves out what a client is too slow to take,
// so that its flood goes to the simulator's most.
struct LinkHere {
    const char* name;
    double beyondRate;
};
constexpr LinkHere LinksHere[] = {{"virtual", 100000}, {"gateway", 1000000}};
constexpr int BusyBeside[] = {0, 2, 8};
constexpr int BusyBesideTheVm[] = {2, 8};
constexpr int BusyInTheVm[] = {0, 2};  // its four vCPUs, 10 to 25 times slower than this machine's

// Beyond the flood, ten times as long as asked on a slow computer: the window's start, the
// queue's drain, the end.
constexpr int RunBoundMs = 180000;
constexpr int SlowestFloodFactor = 10;
constexpr int VmBootBoundMs = 180000;
constexpr int VmSecondsBeyondRuns = 300;
// The VM's two vCPUs kept busy; it says so once they are.
constexpr const char* BusyVmCommand = "(while :; do :; done) & (while :; do :; done) & echo busy; wait";

constexpr const char* RowFormat = "%-9s %8s %4s %3s %-6s %9s %9s %9s %8s %9s %6s %6s %15s\n";

struct FloodCase {
    QString link;
    double rate;
    int busy;
    bool vm;
};

std::vector<FloodCase> Cases(FloodLinks links, bool vm)
{
    std::vector<FloodCase> cases;
    if (links == FloodLinks::SocketCan) {
        for (int busy : BusyInTheVm)
            for (double rate : {FullBusRate, FastRate})
                cases.push_back({QStringLiteral("socketcan"), rate, busy, false});
        return cases;
    }
    for (const LinkHere& link : LinksHere)
        for (int busy : BusyBeside) {
            for (double rate : Rates)
                cases.push_back({link.name, rate, busy, false});
            cases.push_back({link.name, link.beyondRate, busy, false});
        }
    if (vm)
        for (const LinkHere& link : LinksHere)
            for (int busy : BusyBesideTheVm)
                for (double rate : {FastRate, link.beyondRate})
                    cases.push_back({link.name, rate, busy, true});
    return cases;
}

// Each busy process spins on a CPU of its own, from the last one down.
std::vector<std::unique_ptr<Helper>> StartBusy(int count)
{
    const int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<std::unique_ptr<Helper>> busy;
    for (int k = 0; k < count; ++k)
        busy.push_back(std::make_unique<Helper>(QCoreApplication::applicationFilePath(), QStringList{"spin"},
                                                cpus - 1 - k % cpus));
    return busy;
}

std::unique_ptr<Helper> StartBusyVm(const QString& harness, const QTemporaryDir& empty, int limitSeconds)
{
    auto vm = std::make_unique<Helper>(
        harness, QStringList{"-c", "2", "-t", QString::number(limitSeconds), empty.path(), BusyVmCommand});
    QByteArray said;
    const bool busy = WaitUntil(
        [&] {
            said += vm->readAllStandardOutput();
            return said.contains("busy\n") || vm->state() == QProcess::NotRunning;
        },
        VmBootBoundMs);
    if (!busy || !said.contains("busy\n"))
        Fail(qPrintable("the VM did not start its busy loops: " + said + vm->readAllStandardError()));
    return vm;
}

using RunFigures = QMap<QString, double>;

// One run in a process of its own, its figures from its one line.
RunFigures RunOne(const QString& bench, const FloodCase& flood, int seconds)
{
    Helper run(bench, {"flood-run", QString::number(seconds), flood.link, QString::number(flood.rate)});
    if (!run.WaitEnd(seconds * 1000 * SlowestFloodFactor + RunBoundMs))
        Fail(qPrintable("a run of " + bench + " did not end"));
    static const QRegularExpression line(QStringLiteral("^flood:(.*)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(run.readAllStandardOutput()));
    if (run.exitCode() != 0 || !match.hasMatch()) {
        std::printf("  %s failed: %s\n", qPrintable(bench), run.readAllStandardError().constData());
        return {};
    }
    RunFigures figures;
    for (const QString& pair : match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        figures.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1).toDouble());
    return figures;
}

void PrintFloodsHeader()
{
    std::printf(RowFormat, "link", "asked/s", "busy", "VM", "build", "sim/s", "sent", "counted", "lost", "kept/s",
                "CPU %", "main %", "RSS MB");
    std::printf(RowFormat, "", "", "", "", "", "", "", "(table)", "", "", "", "", "start/end");
}

void PrintFloodsRow(const FloodCase& flood, const QString& build, const RunFigures& f)
{
    if (f.isEmpty()) {
        std::printf(RowFormat, qPrintable(flood.link), qPrintable(Fixed(flood.rate, 0)),
                    qPrintable(QString::number(flood.busy)), flood.vm ? "yes" : "-", qPrintable(build), "failed", "",
                    "", "", "", "", "", "");
        return;
    }
    std::printf(RowFormat, qPrintable(flood.link), qPrintable(Fixed(flood.rate, 0)),
                qPrintable(QString::number(flood.busy)), flood.vm ? "yes" : "-", qPrintable(build),
                qPrintable(Fixed(f["sim"], 0)), qPrintable(Fixed(f["sent"], 0)), qPrintable(Fixed(f["counted"], 0)),
                qPrintable(Fixed(f["sent"] - f["counted"], 0)), qPrintable(Fixed(f["kept"], 0)),
                qPrintable(Fixed(f["cpu"])), qPrintable(Fixed(f["main"])),
                qPrintable(Fixed(f["rssStart"]) + '/' + Fixed(f["rssEnd"])));
    std::fflush(stdout);
}

void PrintFloodsLegend()
{
    std::printf(
        "\nEach row a run of the window, its driver and acquisition thread in a process of its own, on\n"
        "every CPU; each busy process spins on a CPU of its own, from the last one down; VM: a VM's two\n"
        "vCPUs (TCG) spin as well. virtual: a private virtual bus fed by veille-bus-sim --flood; gateway:\n"
        "veille-bus-sim as a gateway of RAW lines over TCP (ydraw:tcp://); socketcan: vcan0 in the VM.\n"
        "build: before or after, the two run in turn under the same busy processes. sim/s: the rate the\n"
        "simulator reports it sent; lost: sent - counted (the grid's count column); kept/s: frames\n"
        "counted per second from the run's start to the last frame read, at the floods beyond what the\n"
        "tool keeps (100 000/s over the virtual bus, 1 000 000/s over the gateway) the most it keeps;\n"
        "CPU %%: the process's CPU time per wall second of the flood, in %% of a core; main %%: the main\n"
        "thread's alone; RSS: resident memory as the flood starts and once the table has taken every frame.\n");
}

}  // namespace

void PrintRunLine(const Figures& f)
{
    std::printf("flood: sim=%.1f sent=%lld counted=%lld kept=%.1f cpu=%.2f main=%.2f rssStart=%.2f rssEnd=%.2f\n",
                f.flood.keptRate, static_cast<long long>(f.Sent()), static_cast<long long>(f.counted),
                f.KeptPerSecond(), 100 * f.cpuPerWallSecond, 100 * f.mainCpuPerWallSecond,
                Megabytes(f.rssStart), Megabytes(f.rssFinal));
    std::fflush(stdout);
}

int RunBusyFloods(FloodLinks links, int seconds, const QStringList& benches, const QString& vmHarness)
{
    const QStringList builds = benches.size() == 2 ? QStringList{"before", "after"} : QStringList{"this"};
    const std::vector<FloodCase> cases = Cases(links, !vmHarness.isEmpty());
    const int64_t start = Now();
    std::printf("Busy floods: %d s a run, eight-byte frames from 7 identifiers, %zu floods for each build\n\n",
                seconds, cases.size());
    PrintFloodsHeader();
    QTemporaryDir empty;
    std::unique_ptr<Helper> vm;
    for (const FloodCase& flood : cases) {
        if (flood.vm && !vm) {
            int vmRuns = 0;
            for (const FloodCase& later : cases)
                vmRuns += later.vm;
            vm = StartBusyVm(vmHarness, empty,
                             vmRuns * int(benches.size()) * (seconds * SlowestFloodFactor + RunBoundMs / 1000) +
                                 VmSecondsBeyondRuns);
        }
        const std::vector<std::unique_ptr<Helper>> busy = StartBusy(flood.busy);
        for (qsizetype k = 0; k < benches.size(); ++k) {
            // A run that could not start its bus or window is run again, once.
            RunFigures figures = RunOne(benches[k], flood, seconds);
            if (figures.isEmpty())
                figures = RunOne(benches[k], flood, seconds);
            PrintFloodsRow(flood, builds[k], figures);
        }
    }
    vm.reset();
    PrintFloodsLegend();
    std::printf("\nThe whole run: %.0f s\n", double(Now() - start) / 1e9);
    return 0;
}
