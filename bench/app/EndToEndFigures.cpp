#include "EndToEndFigures.h"

#include "BenchFigures.h"
#include "MemoryWatch.h"

#include <QStringList>

#include <cstdio>

namespace {

constexpr const char* RowFormat =
    "%-22s %5s %8s %9s %9s %6s %5s %8s %6s %5s %11s %11s %6s %11s %10s %6s %8s %5s %5s %5s %11s %15s %6s\n";

}  // namespace

void PrintHeader()
{
    std::printf(RowFormat, "run", "s", "sim", "sent", "counted", "lost", "QOVR", "passes/s", "empty", "CPU",
                "RSS MB", "latency ms", "lat", "read->scr", "due->read", "queue", "grid", "panel", "win",
                "disp", "paint", "click ms", "latest");
    std::printf(RowFormat, "", "", "kept/s", "", "(table)", "", "", "", "reads", "s/s", "peak/end",
                "p50/p99", "max", "ms p50/p99", "ms max/end", "wait", "p/s avg/", "p/s", "p/s", "p/s",
                "wall/CPU", "3 clicks", "shown");
    std::printf(RowFormat, "", "", "", "", "", "", "", "", "", "", "", "send->scr", "", "", "", "ms",
                "max 1 s", "", "", "", "", "", "");
}

void PrintRow(const Figures& f)
{
    QStringList clicks;
    for (double ms : f.clickMs)
        clicks << Fixed(ms);
    std::printf(RowFormat, qPrintable(f.scenario.name), qPrintable(Fixed(f.seconds)),
                qPrintable(Fixed(f.flood.keptRate, 0)), qPrintable(QString::number(f.Sent())),
                qPrintable(QString::number(f.counted)), qPrintable(QString::number(f.Lost())),
                qPrintable(QString::number(f.overrunReports)), qPrintable(Fixed(f.passesPerSecond, 0)),
                qPrintable(Fixed(100 * f.emptyReadShare) + '%'), qPrintable(Fixed(f.cpuPerWallSecond, 2)),
                qPrintable(Fixed(Megabytes(f.rssPeak)) + '/' + Fixed(Megabytes(f.rssFinal))),
                qPrintable(Fixed(f.latencyP50) + '/' + Fixed(f.latencyP99)), qPrintable(Fixed(f.latencyMax)),
                qPrintable(Fixed(f.screenP50) + '/' + Fixed(f.screenP99)),
                qPrintable(Fixed(f.queueDelayMax) + '/' + Fixed(f.queueDelayLast)),
                qPrintable(Fixed(f.queueWaitMax)),
                qPrintable(Fixed(f.gridPaintsPerSecond) + '/' + QString::number(f.gridPaintsMostInASecond)),
                qPrintable(Fixed(f.panelPaintsPerSecond)), qPrintable(Fixed(f.windowPaintsPerSecond)),
                qPrintable(Fixed(f.displayPaintsPerSecond)),
                qPrintable(Fixed(100 * f.paintShare) + "%/" + Fixed(100 * f.paintCpuShare) + '%'),
                qPrintable(clicks.join('/')),
                f.latestShown ? "yes" : "NO");
    std::fflush(stdout);
}

void PrintLegend()
{
    std::printf(
        "\nsim kept/s: the rate the flood simulator reports it kept; sent: frames the simulators report\n"
        "sent (flood + heading); counted: sum of the grid's count column; lost: sent - counted;\n"
        "QOVR: CAN_Read results carrying QOVERRUN (the driver's queue overflowed);\n"
        "passes/s: CAN_Read calls per wall second; empty reads: share of passes that found the queue empty;\n"
        "CPU s/s: this process's CPU time per wall second (window, acquisition and driver threads);\n"
        "latency send->scr: from a frame's due time on the flood's schedule to the first grid paint that\n"
        "shows it counted (p50/p99 and max); read->scr: from CAN_Read taking the frame to that paint;\n"
        "due->read: from the due time to CAN_Read, greatest over the run and in its last second: the\n"
        "virtual bus's transport plus the driver's queue; queue wait: greatest time a frame can have\n"
        "waited in the driver's queue (since the last read that found it empty);\n"
        "grid/panel/win/disp p/s: paint events per second of the grid's viewport (average/most in one\n"
        "second), status panel 0, the window itself (bus diagram) and the heading display;\n"
        "paint share: the main thread's time in the screen's refresh (refresh ticks, paints of the grid,\n"
        "the panels and the window, composing and sending pictures), the heading display apart: the\n"
        "share of the main thread's wall time, and the CPU time it took per wall second;\n"
        "click ms: X click on the button (XTest) until BInitDNGClick has run, under the same flood;\n"
        "latest shown: after the flood, the grid's last paint showed the last frame read, panel 0 its text.\n");
}
