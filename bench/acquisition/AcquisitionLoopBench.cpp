// The acquisition loop as the program runs it: a Qt event loop on the main thread and
// ThreadPilote, one step below normal priority, handing the frame pass over and over, with the
// in-memory grid. Against an empty receive queue and against a queue that always holds a frame
// it prints passes per second, the time from one pass to the next (one hand-off round trip,
// p50 and p99), the process's CPU time per wall second and per pass (the loop's own cost, which
// other programs on the same core do not change) and heap allocations per pass: medians of
// three runs of ten seconds.
#include "AllocationCounter.h"
#include "ScriptedDriver.h"
#include "ThreadPilote.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <time.h>

namespace {

constexpr int RunSeconds = 10;
constexpr int Runs = 3;
constexpr size_t MaxRecordedGaps = 5000000;  // 500 000 passes per second

int64_t Nanoseconds(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Main thread only: every pass notes how long after the previous one it came.
std::vector<uint32_t> PassGaps;
int64_t LastPass = 0;
uint64_t Passes = 0;

void NotePass()
{
    const int64_t now = Nanoseconds(CLOCK_MONOTONIC);
    if (LastPass != 0 && PassGaps.size() < MaxRecordedGaps)
        PassGaps.push_back(uint32_t(std::min<int64_t>(now - LastPass, UINT32_MAX)));
    LastPass = now;
    ++Passes;
}

const CanMsg Heading = Frame(0x09F11200, {0x00, 0x10, 0x7A, 0x00, 0x00, 0x00, 0x00, 0xFF});

DriverStatus EmptyQueue(CanMsg*)
{
    NotePass();
    return QRCVEMPTY;
}

DriverStatus FrameAlwaysQueued(CanMsg* message)
{
    NotePass();
    *message = Heading;
    return 0;
}

struct Figures {
    double passesPerSecond;
    double roundTripP50;  // microseconds
    double roundTripP99;
    double cpuPerWallSecond;
    double cpuPerPass;  // microseconds
    double allocationsPerPass;
};

double Percentile(std::vector<uint32_t>& gaps, double fraction)
{
    if (gaps.empty())
        return 0;
    const auto at = gaps.begin() + ptrdiff_t(fraction * double(gaps.size() - 1));
    std::nth_element(gaps.begin(), at, gaps.end());
    return *at / 1000.0;
}

Figures Run(CAN_ReadFn read)
{
    ScriptedDriver driver;
    DriverBinding.CAN_Read = read;
    ResetFrameTable();
    PassGaps.clear();
    LastPass = 0;
    Passes = 0;

    const int64_t wallStart = Nanoseconds(CLOCK_MONOTONIC);
    const int64_t cpuStart = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    const uint64_t allocationsStart = AllocationCount();
    ThreadPilote thread(false);
    thread.SetPriority(tpLower);
    QTimer::singleShot(RunSeconds * 1000, QCoreApplication::quit);
    QCoreApplication::exec();
    const double wall = double(Nanoseconds(CLOCK_MONOTONIC) - wallStart);
    const double cpu = double(Nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
    const double allocations = double(AllocationCount() - allocationsStart);
    const double passes = double(Passes);
    thread.Terminate();

    return {passes * 1e9 / wall, Percentile(PassGaps, 0.50), Percentile(PassGaps, 0.99), cpu / wall,
            cpu / passes / 1000, allocations / passes};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Field>
double MedianOf(const std::vector<Figures>& runs, Field field)
{
    std::vector<double> values;
    for (const Figures& run : runs)
        values.push_back(run.*field);
    return Median(values);
}

void Measure(const char* queue, CAN_ReadFn read)
{
    std::vector<Figures> runs;
    for (int i = 0; i < Runs; ++i)
        runs.push_back(Run(read));
    std::printf("%-16s %10.0f %12.1f us %8.1f us %10.2f %9.1f us %12.2f   (passes/s:", queue,
                MedianOf(runs, &Figures::passesPerSecond), MedianOf(runs, &Figures::roundTripP50),
                MedianOf(runs, &Figures::roundTripP99), MedianOf(runs, &Figures::cpuPerWallSecond),
                MedianOf(runs, &Figures::cpuPerPass), MedianOf(runs, &Figures::allocationsPerPass));
    for (const Figures& run : runs)
        std::printf(" %.0f", run.passesPerSecond);
    std::printf(")\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    PassGaps.reserve(MaxRecordedGaps);
    std::printf("Acquisition loop: medians of %d runs of %d s; goal 30000 passes/s\n", Runs, RunSeconds);
    std::printf("%-16s %10s %15s %11s %10s %12s %12s\n", "queue", "passes/s", "round trip p50", "p99",
                "CPU s/s", "CPU/pass", "allocs/pass");
    Measure("empty", &EmptyQueue);
    Measure("always a frame", &FrameAlwaysQueued);
}
