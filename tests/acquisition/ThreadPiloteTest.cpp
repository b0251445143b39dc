// The acquisition loop against a scripted performance counter and the scripted driver, with
// the Qt event loop of the test's main thread serving the hand-offs.
#include "HangGuard.h"
#include "PerformanceCounter.h"
#include "ScriptedDriver.h"
#include "Sleep.h"
#include "ThreadPilote.h"
#include "TimeBase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Gives the scripted readings in turn, then repeats the last one.
class ScriptedCounter : public CounterSource {
public:
    ScriptedCounter(int64_t frequency, std::vector<int64_t> counts)
        : frequency_(frequency), counts_(std::move(counts))
    {
    }

    int64_t Count() override
    {
        std::lock_guard lock(mutex_);
        const size_t next = std::min(reads_, counts_.size() - 1);
        ++reads_;
        read_.notify_all();
        return counts_[next];
    }

    int64_t Frequency() override
    {
        std::lock_guard lock(mutex_);
        ++frequencyReads_;
        return frequency_;
    }

    size_t Reads() const
    {
        std::lock_guard lock(mutex_);
        return reads_;
    }

    size_t FrequencyReads() const
    {
        std::lock_guard lock(mutex_);
        return frequencyReads_;
    }

    bool WaitForReads(size_t reads)
    {
        std::unique_lock lock(mutex_);
        return read_.wait_for(lock, 10s, [&] { return reads_ >= reads; });
    }

private:
    const int64_t frequency_;
    const std::vector<int64_t> counts_;
    mutable std::mutex mutex_;
    std::condition_variable read_;
    size_t reads_ = 0;
    size_t frequencyReads_ = 0;
};

// Points the time base at a scripted counter for its lifetime.
class CounterScript {
public:
    CounterScript(int64_t frequency, std::vector<int64_t> counts) : counter(frequency, std::move(counts))
    {
        PerformanceCounter = &counter;
    }
    ~CounterScript() { PerformanceCounter = saved_; }

    ScriptedCounter counter;

private:
    CounterSource* saved_ = PerformanceCounter;
};

// A hang fails the suite rather than stalling it.
constexpr std::chrono::seconds HangLimit{20};

// The main thread's events served until `condition` holds, for at most 10 seconds.
bool ServeEventsUntil(const std::function<bool()>& condition)
{
    return ::ServeEventsUntil(condition, std::chrono::seconds(10));
}

bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// What the passes did, recorded by the driver read each pass makes.
struct PassLog {
    int passes = 0;
    int passesOffMainThread = 0;
    std::vector<int64_t> stamps;  // CurrentTime as each pass saw it
    int failingPass = 0;          // this pass's read throws; 0 for none
    CAN_ReadFn scriptedRead = nullptr;
};

PassLog Log;

DriverStatus RecordingRead(CanMsg* message)
{
    ++Log.passes;
    if (!OnMainThread())
        ++Log.passesOffMainThread;
    Log.stamps.push_back(CurrentTime);
    if (Log.passes == Log.failingPass)
        throw std::runtime_error("read failed");
    return Log.scriptedRead(message);
}

const CanMsg Heading = Frame(0x09F11200, {0x00, 0x10, 0x7A, 0x00, 0x00, 0x00, 0x00, 0xFF});

class ThreadPiloteTest : public ::testing::Test {
protected:
    // Covers the test's own threads, deleted before it.
    HangGuard guard{::testing::UnitTest::GetInstance()->current_test_info()->name(), HangLimit};

    void SetUp() override
    {
        Log = {};
        Log.scriptedRead = DriverBinding.CAN_Read;
        DriverBinding.CAN_Read = &RecordingRead;
        ResetFrameTable();
    }

    ScriptedDriver driver;
};

TEST(TimeBaseTest, HundredthsSinceTheStartFollowTheCounter)
{
    struct Case {
        int64_t frequency;
        int64_t elapsed;
        int64_t hundredths;
    };
    const Case cases[] = {
        {10000000, 25000000, 250},
        {10000000, 25099999, 250},
        {10000000, 25100000, 251},
        // Not a multiple of 100: the last counts of a second already read the next second.
        {3579545, 3579499, 99},
        {3579545, 3579500, 100},
        {3579545, 3579544, 100},
        {3579545, 3579545, 100},
        {1000000000, 3 * 86400 * 1000000000LL + 123456789, 3 * 8640000 + 12},
        // Slower counters: whole hundredths of counts would read 149 and then 100 at 150 counts
        // per second, and there is no whole count per hundredth below 100 counts per second.
        {150, 149, 99},
        {150, 150, 100},
        {99, 98, 98},
        {50, 49, 98},
        {50, 125, 250},
        {1, 3, 300},
        // No usable frequency: the time stays at zero instead of dividing by zero.
        {0, 12345, 0},
        {-10, 12345, 0},
    };
    for (const Case& c : cases) {
        const int64_t start = 7000000123;
        CounterScript script(c.frequency, {start, start + c.elapsed});
        StartTimeBase();
        UpdateTimeBase();
        EXPECT_EQ(StartCount, start);
        EXPECT_EQ(CountsPerHundredth, c.frequency / 100);
        EXPECT_EQ(TimeBase, c.hundredths) << c.elapsed << " counts at " << c.frequency << " per second";
    }
}

TEST_F(ThreadPiloteTest, PassesRunOnTheMainThreadEachWithTheTimeStampedForIt)
{
    CounterScript script(10000000, {5000, 5000 + 25000000, 5000 + 25099999, 5000 + 25100000});
    driver.Queue(Heading);
    ThreadPilote thread(false);
    ASSERT_TRUE(ServeEventsUntil([] { return Log.passes >= 50; }));

    EXPECT_EQ(Log.passesOffMainThread, 0);
    EXPECT_EQ(std::vector<int64_t>(Log.stamps.begin(), Log.stamps.begin() + 4),
              (std::vector<int64_t>{250, 250, 251, 251}));
    // The pass is the frame table's: the queued frame is in the grid, then the queue is empty.
    EXPECT_EQ(driver.Cell(ColumnId, 1), "09F11200H");
    EXPECT_EQ(driver.statusLine.panels[0], "->QRCVEMPTY ");
    EXPECT_NE(thread.ThreadID(), gettid());
}

// The main thread runs passes as they come for a while once woken, and must still serve its
// events (the screen's refresh, the user's clicks) and then take up the passes again.
TEST_F(ThreadPiloteTest, PassesThatNeverPauseLeaveTheMainThreadServingItsEvents)
{
    CounterScript script(10000000, {0});
    ThreadPilote thread(false);
    int ticks = 0;
    QTimer beats;
    QObject::connect(&beats, &QTimer::timeout, [&] { ++ticks; });
    beats.start(1);
    for (int round = 0; round < 20; ++round) {
        const int passes = Log.passes;
        ASSERT_TRUE(ServeEventsUntil([&] { return ticks > round; })) << "round " << round;
        ASSERT_TRUE(ServeEventsUntil([&] { return Log.passes > passes + 100; })) << "round " << round;
    }
    EXPECT_EQ(Log.passesOffMainThread, 0);
}

TEST_F(ThreadPiloteTest, StopBeforeTheBodyStartsReadsNoCounterAndRunsNoPass)
{
    // Started after the stop, or never started: its deletion then starts it.
    for (const bool started : {true, false}) {
        CounterScript script(10000000, {0});
        {
            ThreadPilote thread(true);
            thread.Terminate();
            if (started) {
                thread.Start();
                ASSERT_TRUE(ServeEventsUntil([&] { return thread.Finished(); }));
            }
        }
        EXPECT_EQ(script.counter.Reads(), 0u) << "started: " << started;
        EXPECT_EQ(script.counter.FrequencyReads(), 0u) << "started: " << started;
        EXPECT_EQ(Log.passes, 0) << "started: " << started;
    }
}

TEST_F(ThreadPiloteTest, StopWhileAPassWaitsRunsThatPassOnceDuringTheDeletion)
{
    CounterScript script(10000000, {0});
    auto thread = std::make_unique<ThreadPilote>(false);
    ASSERT_TRUE(ServeEventsUntil([] { return Log.passes >= 3; }));
    const int served = Log.passes;
    // With the main thread serving nothing, the loop stamps its next pass and waits for it:
    // one reading for the start, one for each pass served, one for the waiting pass.
    ASSERT_TRUE(script.counter.WaitForReads(served + 2));

    thread->Terminate();
    Sleep(100);
    EXPECT_EQ(Log.passes, served) << "a hand-off ran while the main thread slept";
    thread.reset();
    EXPECT_EQ(Log.passes, served + 1);
    EXPECT_EQ(Log.passesOffMainThread, 0);
    EXPECT_EQ(script.counter.Reads(), size_t(served + 2)) << "a pass followed the stop";

    // The wake-up posted for the pass that the deletion ran went with the thread object.
    QCoreApplication::processEvents();
    EXPECT_EQ(Log.passes, served + 1);
}

TEST_F(ThreadPiloteTest, CloseNeverHangsWhereverTheLoopStandsAndRunsAtMostOneMorePass)
{
    CounterScript script(10000000, {0});
    for (int cycle = 0; cycle < 200; ++cycle) {
        int passesAtStop = 0;
        {
            ThreadPilote thread(false);
            // None to three passes served first, so the stop finds the loop at varying points.
            const int target = Log.passes + cycle % 4;
            ASSERT_TRUE(ServeEventsUntil([&] { return Log.passes >= target; }));
            thread.Terminate();
            passesAtStop = Log.passes;
        }
        EXPECT_LE(Log.passes - passesAtStop, 1) << "cycle " << cycle;
    }
    EXPECT_EQ(Log.passesOffMainThread, 0);
}

TEST_F(ThreadPiloteTest, FailingPassEndsTheThreadSilentlyAndTheEventLoopGoesOn)
{
    CounterScript script(10000000, {0});
    Log.failingPass = 3;
    ThreadPilote thread(false);
    ASSERT_TRUE(ServeEventsUntil([&] { return thread.Finished(); }));

    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(ServeEventsUntil([&] { return timerRan; }));
    EXPECT_EQ(Log.passes, 3);
    EXPECT_EQ(script.counter.Reads(), 4u) << "the loop went on after the failing pass";
}

TEST_F(ThreadPiloteTest, LowerPriorityIsOneNiceStepAboveTheCreatingThread)
{
    ThreadPilote thread(false);
    const int normal = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, thread.ThreadID()), normal);
    thread.SetPriority(tpLower);
    EXPECT_EQ(getpriority(PRIO_PROCESS, thread.ThreadID()), std::min(normal + 1, 19));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), normal) << "the main thread's priority moved";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
