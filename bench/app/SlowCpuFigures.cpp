#include "SlowCpuFigures.h"

#include "BenchFigures.h"
#include "FrameTable.h"
#include "ScriptedDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* RowFormat =
    "%-19s %6s %7s %7s %7s %6s %8s %8s %6s %6s %5s %5s %7s %9s %13s %8s %8s %6s %11s\n";

}  // namespace

void Judge(Figures& figures)
{
    ScriptedDriver driver;
    for (const CanMsg& message : figures.seen)
        driver.Queue(message);
    ResetFrameTable();
    while (driver.Pending() > 0)
        ProcessFrame();
    figures.gridAsExpected = true;
    for (int k = 0; k < FrameRows; ++k) {
        const ShownRow& shown = figures.shownAtEnd[size_t(k)];
        const uint32_t id = uint32_t(std::strtoul(driver.Cell(ColumnId, k + 1).c_str(), nullptr, 16));
        const int64_t count = std::atoll(driver.Cell(ColumnCount, k + 1).c_str());
        figures.expected += count;
        if (shown.id != id || shown.count != count)
            figures.gridAsExpected = false;
    }
    figures.readoutAsExpected =
        driver.display.values.empty() || driver.display.values.back() == figures.readoutAtEnd;
}

void PrintFigures(const std::vector<Figures>& runs)
{
    std::printf(RowFormat, "run", "send s", "sent", "at can0", "at can0", "ctrl", "expected", "counted", "lost", "as",
                "QOVR", "loss", "readout", "last->scr", "lag p99/max", "passes/s", "frames/s", "grid", "paint");
    std::printf(RowFormat, "", "", "(can1)", "witness", "per s", "losses", "(grid)", "(grid)", "", "exp.", "", "shown",
                "latest", "ms", "ms", "", "", "pic/s", "wall/CPU");
    for (const Figures& f : runs) {
        const double wall = f.time.wallSeconds;
        std::printf(RowFormat, qPrintable(f.name), qPrintable(Fixed(f.sendSeconds)),
                    qPrintable(QString::number(f.bus.sent)), qPrintable(QString::number(f.witnessed)),
                    qPrintable(Fixed(double(f.witnessed) / f.sendSeconds, 0)),
                    qPrintable(QString::number(f.bus.controllerLosses)), qPrintable(QString::number(f.expected)),
                    qPrintable(QString::number(f.Counted())), qPrintable(QString::number(f.Lost())),
                    f.gridAsExpected ? "yes" : "NO", qPrintable(QString::number(f.reads.overrunReports)),
                    f.lossShown ? "yes" : "no", f.readoutAsExpected ? "yes" : "NO",
                    qPrintable(Fixed(f.lastToScreenMs, 0)),
                    qPrintable(Fixed(f.lagP99Ms, 0) + '/' + Fixed(f.lagMaxMs, 0)),
                    qPrintable(Fixed(double(f.reads.calls) / wall, 0)),
                    qPrintable(Fixed(double(f.reads.frames) / wall, 0)), qPrintable(Fixed(f.gridPicturesPerSecond)),
                    qPrintable(Fixed(100 * f.time.PaintingShare()) + "%/" +
                               Fixed(100 * f.time.PaintingCpuShare()) + '%'));
    }
}

void PrintBreakdown(const std::vector<Figures>& runs)
{
    std::printf("\nThe main thread's wall time by part, %% of the run:\n%-26s", "");
    for (const Figures& f : runs)
        std::printf(" %19s", qPrintable(f.name));
    std::printf("\n");
    const auto line = [&](const char* name, auto value) {
        std::printf("%-26s", name);
        for (const Figures& f : runs)
            std::printf(" %19s", qPrintable(value(f)));
        std::printf("\n");
    };
    for (int part = 0; part < TimedApplication::Parts; ++part)
        line(TimedApplication::PartNames[part],
             [part](const Figures& f) { return Fixed(100 * f.time.Share(TimedApplication::Part(part))) + '%'; });
    line("event loop and waiting", [](const Figures& f) { return Fixed(100 * f.time.OutsideEventsShare()) + '%'; });
    line("main thread CPU", [](const Figures& f) { return Fixed(100 * f.time.cpuSeconds / f.time.wallSeconds) + '%'; });
    line("main CPU per frame, us", [](const Figures& f) {
        return Fixed(1e6 * f.time.cpuSeconds / double(std::max<uint64_t>(f.reads.frames, 1)), 0);
    });
    line("main CPU per pass, us", [](const Figures& f) {
        return Fixed(1e6 * f.time.cpuSeconds / double(std::max<uint64_t>(f.reads.calls, 1)), 0);
    });
    line("panel 0 showed a loss", [](const Figures& f) { return Fixed(100 * f.lossShownSeconds / f.time.wallSeconds) + '%'; });
    line("refresh CPU per wall s", [](const Figures& f) { return Fixed(100 * f.time.PaintingCpuShare()) + '%'; });
    line("window pictures/s", [](const Figures& f) { return Fixed(double(f.time.pictures) / f.time.wallSeconds); });
    line("run, wall s", [](const Figures& f) { return Fixed(f.time.wallSeconds); });
    line("witness socket drops", [](const Figures& f) { return QString::number(f.witnessDropped); });
}

void PrintLegend()
{
    std::printf(
        "\nsend s: how long the senders ran; sent: frames can1 sent; at can0 witness: frames a second\n"
        "listener on can0 received, and per second of sending; ctrl losses: can0's own overrun and\n"
        "drop counts (events, not frames);\n"
        "expected: what the grid should count, the witnessed frames through the tool's own table;\n"
        "counted: sum of the count column as the grid shows it at the end; lost: expected - counted;\n"
        "as exp.: the grid ends with the expected identifiers and counts; QOVR: CAN_Read results\n"
        "carrying QOVERRUN; loss shown: panel 0 painted an OVERRUN status; readout latest: the heading\n"
        "display ends on the last heading witnessed; last->scr: from the arrival of the last frame at\n"
        "can0 to the first grid paint of the grid's end state; lag: how far behind the bus each grid\n"
        "paint was (since the oldest frame it did not show yet arrived), numbered frames only;\n"
        "passes/s: CAN_Read calls per second; frames/s: frames it returned per second; grid pic/s:\n"
        "grid paints per second; paint share: the main thread's time in the screen's refresh (refresh\n"
        "ticks, paints of the grid, the panels and the rest, compose & send), the readout apart: the\n"
        "share of its wall time, and the CPU time it took per wall second (what the refresh's pace\n"
        "bounds; preemption inside a paint counts in the first only). main CPU per frame: the main\n"
        "thread's CPU time over the frames CAN_Read returned, and per pass over its calls (the\n"
        "screen's refresh included); panel 0 showed a loss: the share of the run from a paint of\n"
        "panel 0 with an OVERRUN status to its next paint without.\n"
        "Rates and shares are over the run, from the connection to the screen caught up.\n");
}
