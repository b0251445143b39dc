// The hand-off alone: a thread that stamps the time and hands one trivial pass to the Qt main
// thread, waiting until it ran, over and over. Side by side in one run, with the program kept
// on two CPUs and then on one: the meeting as it was before (PreviousMeeting), the thread
// stand-in's meeting with passes that find no work (it sleeps on one CPU) and with passes that
// do (it spins where there are two CPUs), and two bare floors of the same shape, no event loop:
// both threads spinning on an atomic, and both kept on one CPU sleeping on a futex. For each:
// passes a second, the time from one pass to the next (one round trip, p50 and p99), the main
// thread's CPU time per pass and the process's CPU seconds per wall second; medians of three
// runs of two seconds.
#include "BenchClock.h"
#include "PreviousMeeting.h"
#include "Thread.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int64_t RunNanoseconds = 2000000000;
constexpr int Runs = 3;
constexpr size_t MaxRecordedGaps = 4000000;

// Written by the loop before each hand-off, read by the pass: the time base's part of a pass.
int64_t Stamp = 0;
// Main thread only: every pass notes how long after the previous one it came.
std::vector<uint32_t> Gaps;
int64_t LastPass = 0;
uint64_t Passes = 0;

void StampTime() { Stamp = Now(); }

void Pass()
{
    const int64_t now = Now();
    if (LastPass != 0 && Gaps.size() < MaxRecordedGaps)
        Gaps.push_back(uint32_t(std::min<int64_t>(now - LastPass, UINT32_MAX)));
    LastPass = now;
    ++Passes;
}

struct Figures {
    double passesPerSecond;
    double roundTripP50;  // microseconds
    double roundTripP99;
    double mainCpuPerPass;  // microseconds
    double cpuPerWallSecond;
};

double Percentile(std::vector<uint32_t>& values, double fraction)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + ptrdiff_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at / 1000.0;
}

// Runs `meet` (which hands passes over until the run's end) on the main thread and measures.
Figures Measure(const std::function<void()>& meet)
{
    Gaps.clear();
    LastPass = 0;
    Passes = 0;
    const int64_t wallStart = Now();
    const int64_t mainStart = Now(CLOCK_THREAD_CPUTIME_ID);
    const int64_t cpuStart = Now(CLOCK_PROCESS_CPUTIME_ID);
    meet();
    const double wall = double(Now() - wallStart);
    const double mainCpu = double(Now(CLOCK_THREAD_CPUTIME_ID) - mainStart);
    const double cpu = double(Now(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
    const double passes = double(std::max<uint64_t>(Passes, 1));
    return {passes * 1e9 / wall, Percentile(Gaps, 0.50), Percentile(Gaps, 0.99), mainCpu / passes / 1000,
            cpu / wall};
}

void ServeEventsForTheRun()
{
    QTimer::singleShot(int(RunNanoseconds / 1000000), QCoreApplication::quit);
    QCoreApplication::exec();
}

void Previous()
{
    PreviousMeeting meeting(&StampTime, &Pass);
    ServeEventsForTheRun();
}

class StandInLoop : public TThread {
public:
    explicit StandInLoop(bool passesFindWork) : TThread(false), passesFindWork_(passesFindWork)
    {
        AfterConstruction();
    }
    ~StandInLoop() override { TerminateAndWaitFor(); }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            StampTime();
            Synchronize([this] {
                Pass();
                return passesFindWork_;
            });
        }
    }

private:
    const bool passesFindWork_;
};

void StandIn(bool passesFindWork)
{
    StandInLoop loop(passesFindWork);
    ServeEventsForTheRun();
}

enum : uint32_t { Idle, Pending };

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The bare floors: the main thread serves the whole run at once, waiting for each hand-off by
// `wait` and telling it ran by `told`; the loop likewise.
void Bare(bool spin)
{
    std::atomic<uint32_t> word{Idle};
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    const auto waitWhile = [&](uint32_t phase) {
        while (word.load() == phase) {
            if (!spin)
                FutexWait(word, phase);
        }
    };
    const auto moveTo = [&](uint32_t phase) {
        word.store(phase);
        if (!spin)
            FutexWake(word);
    };
    std::thread loop([&] {
        while (!stop.load()) {
            StampTime();
            moveTo(Pending);
            waitWhile(Pending);
        }
        stopped.store(true);
    });
    const int64_t end = Now() + RunNanoseconds;
    while (Now() < end) {
        waitWhile(Idle);
        Pass();
        moveTo(Idle);
    }
    stop.store(true);
    while (!stopped.load()) {
        if (word.load() == Pending)
            moveTo(Idle);
    }
    loop.join();
}

// Keeps the main thread, and the threads it creates, on the first `count` CPUs it may run on.
bool KeepOnCpus(const cpu_set_t& allowed, int count)
{
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&kept) < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &kept);
    return CPU_COUNT(&kept) == count && sched_setaffinity(0, sizeof kept, &kept) == 0;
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

void Row(const char* cpus, const char* meeting, const std::function<void()>& meet)
{
    std::vector<Figures> runs;
    for (int i = 0; i < Runs; ++i)
        runs.push_back(Measure(meet));
    std::printf("%-8s %-34s %10.0f %9.2f us %9.2f us %9.2f us %8.2f\n", cpus, meeting,
                MedianOf(runs, &Figures::passesPerSecond), MedianOf(runs, &Figures::roundTripP50),
                MedianOf(runs, &Figures::roundTripP99), MedianOf(runs, &Figures::mainCpuPerPass),
                MedianOf(runs, &Figures::cpuPerWallSecond));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Gaps.reserve(MaxRecordedGaps);
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);

    std::printf("Hand-off: medians of %d runs of %.0f s\n", Runs, double(RunNanoseconds) / 1e9);
    std::printf("%-8s %-34s %10s %12s %12s %12s %8s\n", "CPUs", "meeting", "passes/s", "round trip", "p99",
                "main/pass", "CPU s/s");
    for (const int cpus : {2, 1}) {
        const char* label = cpus == 2 ? "two" : "one";
        if (!KeepOnCpus(allowed, cpus)) {
            std::printf("%-8s (not available here)\n", label);
            continue;
        }
        Row(label, "before: mutex, condition, event", &Previous);
        Row(label, "now, passes find no work", [] { StandIn(false); });
        Row(label, "now, passes find work", [] { StandIn(true); });
        Row(label, "bare: spinning on an atomic", [] { Bare(true); });
        KeepOnCpus(allowed, 1);
        Row(label, "bare: one CPU, futex", [] { Bare(false); });
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
}
