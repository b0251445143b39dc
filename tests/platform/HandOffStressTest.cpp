// The meeting of a thread's hand-offs with the main thread under many passes, kept on one CPU
// and on two, with passes that find no work (the meeting sleeps) and passes that do (on two
// CPUs it spins), failing passes, stop requests and the window's close among them. A lost
// wake-up stalls the passes: the bounded waits fail the case, and the watchdog ends a program
// that hangs in a thread's deletion.
#include "HangGuard.h"
#include "Sleep.h"
#include "Thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sched.h>

using namespace std::chrono_literals;

namespace {

// A hang fails the suite rather than stalling it; generous, for the arm64 suite under emulation.
constexpr std::chrono::seconds HangLimit{120};

// The main thread's events served until `condition` holds, for at most 30 seconds.
bool ServeEventsUntil(const std::function<bool()>& condition)
{
    return ::ServeEventsUntil(condition, std::chrono::seconds(30));
}

// Keeps the calling (main) thread, and the threads it creates, on the first `count` CPUs it may
// run on, for the scope's life.
class CpusKept {
public:
    explicit CpusKept(int count)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t kept;
        CPU_ZERO(&kept);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&kept) < count; ++cpu)
            if (CPU_ISSET(cpu, &saved_))
                CPU_SET(cpu, &kept);
        enough = CPU_COUNT(&kept) == count;
        sched_setaffinity(0, sizeof kept, &kept);
    }
    ~CpusKept() { sched_setaffinity(0, sizeof saved_, &saved_); }

    bool enough = false;

private:
    cpu_set_t saved_;
};

// What the passes of one thread saw, kept beyond the thread object's life.
struct Tally {
    // Main thread only.
    int passes = 0;
    int outOfTurn = 0;  // passes that did not come once each, in order, with their number seen
    int raised = 0;
    int onSharedCpu = 0;  // samples in which the thread was kept on the main thread's CPU
    int apart = 0;        // samples in which it was kept on another CPU
    // The thread's own, read once it has ended.
    int caught = 0;
};

// A body that numbers its passes and hands each over; every `failEvery`-th pass raises, and
// the body carries on.
class NumberingThread : public TThread {
public:
    NumberingThread(Tally& tally, bool passesFindWork, int failEvery, int stopAt)
        : TThread(false), tally_(tally), passesFindWork_(passesFindWork), failEvery_(failEvery), stopAt_(stopAt)
    {
        AfterConstruction();
    }
    ~NumberingThread() override { TerminateAndWaitFor(); }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            WorkBefore(numbered_ + 1);
            const int number = ++numbered_;
            try {
                Synchronize([this, number] { return Pass(number); });
            } catch (const std::runtime_error&) {
                ++tally_.caught;
            }
        }
    }

private:
    bool Pass(int number)
    {
        // numbered_ is written before the hand-off, plain: the meeting has to order it.
        if (number != tally_.passes + 1 || numbered_ != number)
            ++tally_.outOfTurn;
        tally_.passes = number;
        if (number % 64 == 0 && !Terminated())  // a deletion's pass runs outside any slice
            SamplePlacement();
        if (number == stopAt_)
            Terminate();
        if (number % failEvery_ == 0) {
            ++tally_.raised;
            throw std::runtime_error("pass failed");
        }
        return passesFindWork_;
    }

    // Now and then the body takes up to 2 ms before its next hand-off, so that the main thread
    // also meets it at the end of a slice, having waited it out, and after.
    static void WorkBefore(int number)
    {
        if (number % 50 != 0)
            return;
        const auto until = std::chrono::steady_clock::now() + (number / 50 % 5) * 500us;
        while (std::chrono::steady_clock::now() < until) {
        }
    }

    void SamplePlacement()
    {
        cpu_set_t threadCpus;
        sched_getaffinity(ThreadID(), sizeof threadCpus, &threadCpus);
        if (CPU_COUNT(&threadCpus) == 1 && CPU_ISSET(sched_getcpu(), &threadCpus))
            ++tally_.onSharedCpu;
        else if (CPU_COUNT(&threadCpus) == 1)
            ++tally_.apart;
    }

    Tally& tally_;
    const bool passesFindWork_;
    const int failEvery_;
    const int stopAt_;
    int numbered_ = 0;
};

struct Case {
    const char* name;
    int cpus;
    bool passesFindWork;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HandOffStress : public ::testing::TestWithParam<Case> {
protected:
    HangGuard watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), HangLimit};
};

// Many passes each cycle, ended three ways in turn: a stop request from within a pass; the
// window's close while a pass waits for the main thread (stop, a sleep that serves nothing,
// deletion); a deletion while the passes run. Failing passes come among them all.
TEST_P(HandOffStress, EveryPassRunsOnceInTurnAndEveryEndComesWithAtMostOneMorePass)
{
    const Case c = GetParam();
    CpusKept cpus(c.cpus);
    if (!cpus.enough)
        GTEST_SKIP() << "fewer than " << c.cpus << " CPUs for the program";

    constexpr int Cycles = 6;
    constexpr int PassesPerCycle = 3000;
    int ticks = 0;
    QTimer beats;  // the main thread's own events, to be served among the passes
    QObject::connect(&beats, &QTimer::timeout, [&] { ++ticks; });
    beats.start(1);

    int onSharedCpu = 0;
    int apart = 0;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        enum End { StopInAPass, WindowClose, Deletion };
        const End end = End(cycle % 3);
        Tally tally;
        auto thread = std::make_unique<NumberingThread>(tally, c.passesFindWork, 97,
                                                        end == StopInAPass ? PassesPerCycle : -1);
        const int ticksBefore = ticks;
        if (end == StopInAPass)
            ASSERT_TRUE(ServeEventsUntil([&] { return thread->Finished(); }))
                << "cycle " << cycle << ": the passes stalled at " << tally.passes;
        else
            ASSERT_TRUE(ServeEventsUntil([&] { return tally.passes >= PassesPerCycle; }))
                << "cycle " << cycle << ": the passes stalled at " << tally.passes;
        EXPECT_GT(ticks, ticksBefore) << "cycle " << cycle << ": the main thread's events waited";

        if (end != Deletion)
            thread->Terminate();
        const int passesAtStop = tally.passes;
        if (end == WindowClose) {
            Sleep(100);
            EXPECT_EQ(tally.passes, passesAtStop) << "cycle " << cycle << ": a pass ran while the main thread slept";
        }
        thread.reset();  // waits for the body's end, running the pass it may wait on

        EXPECT_EQ(tally.outOfTurn, 0) << "cycle " << cycle;
        EXPECT_LE(tally.passes, passesAtStop + (end == StopInAPass ? 0 : 1)) << "cycle " << cycle;
        EXPECT_EQ(tally.caught, tally.raised) << "cycle " << cycle << ": a failure was not carried back";
        EXPECT_GE(tally.raised, PassesPerCycle / 97) << "cycle " << cycle;
        onSharedCpu += tally.onSharedCpu;
        apart += tally.apart;
    }

    // Where the thread ran: on the main thread's CPU while the passes find no work, and on
    // a CPU of its own, to spin, while they do, where there are two.
    if (c.cpus == 2 && c.passesFindWork) {
        EXPECT_GT(apart, 0);
    } else {
        EXPECT_EQ(apart, 0);
        EXPECT_GT(onSharedCpu, 0);
    }
}

const Case Cases[] = {
    {"OneCpuNoWork", 1, false},
    {"OneCpuWork", 1, true},
    {"TwoCpusNoWork", 2, false},
    {"TwoCpusWork", 2, true},
};

INSTANTIATE_TEST_SUITE_P(Meetings, HandOffStress, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
