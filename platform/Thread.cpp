#include "Thread.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QEvent::Type HandOffEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while `word` holds `expected`, until `deadline` on the steady clock unless it is max().
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::steady_clock::time_point deadline)
{
    timespec until{};
    const bool bounded = deadline != std::chrono::steady_clock::time_point::max();
    if (bounded) {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
        until.tv_sec = since.count() / 1000000000;
        until.tv_nsec = since.count() % 1000000000;
    }
    // The absolute time is the monotonic clock's, which steady_clock reads.
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_BITSET_PRIVATE, expected, bounded ? &until : nullptr, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool PinTo(pid_t thread, int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(thread, sizeof one, &one) == 0;
}

}  // namespace

TThread::TThread(bool CreateSuspended)
    : createSuspended_(CreateSuspended), normalNice_(getpriority(PRIO_PROCESS, 0)), thread_([this] { Run(); })
{
    sched_getaffinity(0, sizeof programCpus_, &programCpus_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return threadId_ != 0; });
}

TThread::~TThread()
{
    TerminateAndWaitFor();
    thread_.join();
}

void TThread::AfterConstruction()
{
    if (!createSuspended_)
        Start();
}

void TThread::Start()
{
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    changed_.notify_all();
}

bool TThread::Finished() const { return (meeting_.load() & PhaseMask) == Ended; }

// Windows' "below normal" is one step under the normal level. Linux threads have their own
// nice value, so the thread's, set on its own id, goes one step above the one it was created with.
void TThread::SetPriority(TThreadPriority priority)
{
    setpriority(PRIO_PROCESS, threadId_, normalNice_ + (priority == tpLower ? 1 : 0));
}

// A never-started thread is started so that its body can see the stop request and end.
void TThread::TerminateAndWaitFor()
{
    Terminate();
    Start();
    for (;;) {
        const uint32_t phase = meeting_.load() & PhaseMask;
        if (phase == Ended)
            return;
        if (phase == Pending)
            RunPendingOperation();
        else
            MainWaitWhile(Idle, Clock::time_point::max(), false);
    }
}

void TThread::Run()
{
    {
        std::unique_lock lock(mutex_);
        threadId_ = gettid();
        changed_.notify_all();
        changed_.wait(lock, [this] { return started_; });
    }
    try {
        Execute();
    } catch (...) {
        // A failing body ends the thread without a word, as the toolkit's threads do.
    }
    WakeIfAsleep(meeting_.exchange(Ended), MainSleeps);
}

// Every access to the word is sequentially consistent: the thread's store of Pending and its
// load of serving_ here, against the main thread's store of serving_ and its load of the word at
// the end of its slice, must not pass each other, or neither side posts the wake-up (a weakly
// ordered CPU does reorder a store and a later load without a full fence).
void TThread::HandOver(PendingOperation operation)
{
    pending_ = operation;
    const uint32_t before = meeting_.exchange(Pending);
    if (before & MainSleeps)
        FutexWake(meeting_);
    else if (!serving_.load())
        PostWakeUp();

    if (spinning_.load(std::memory_order_relaxed)) {
        Clock::time_point spinEnd{};
        for (unsigned spins = 1; (meeting_.load() & PhaseMask) == Pending; ++spins) {
            if (spins % ClockReadSpins == 0) {
                const Clock::time_point now = Clock::now();
                if (spinEnd == Clock::time_point{})
                    spinEnd = now + SpinLimit;
                else if (now >= spinEnd)
                    break;
            }
        }
    }
    for (;;) {
        uint32_t word = meeting_.load();
        if ((word & PhaseMask) != Pending)
            break;
        if ((word & LoopSleeps) || meeting_.compare_exchange_strong(word, word | LoopSleeps))
            FutexWait(meeting_, word | LoopSleeps, Clock::time_point::max());
    }
    if (handOffFailure_)
        std::rethrow_exception(std::exchange(handOffFailure_, nullptr));
}

void TThread::WakeIfAsleep(uint32_t before, uint32_t sleeper)
{
    if (before & sleeper)
        FutexWake(meeting_);
}

void TThread::MainWaitWhile(uint32_t phase, Clock::time_point deadline, bool spinning)
{
    if (spinning) {
        Clock::time_point spinEnd{};
        for (unsigned spins = 1; (meeting_.load() & PhaseMask) == phase; ++spins) {
            if (spins % ClockReadSpins != 0)
                continue;
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return;
            if (spinEnd == Clock::time_point{})
                spinEnd = std::min(now + SpinLimit, deadline);
            else if (now >= spinEnd)
                break;  // the thread may wait for this very CPU: sleep and leave it
        }
    }
    uint32_t word = meeting_.load();
    if ((word & PhaseMask) != phase)
        return;
    if ((word & MainSleeps) || meeting_.compare_exchange_strong(word, word | MainSleeps)) {
        FutexWait(meeting_, word | MainSleeps, deadline);
        // Awake, whether woken or not: a hand-off from now on must wake it through its events
        // again once it leaves the slice, not through the futex.
        meeting_.fetch_and(~uint32_t(MainSleeps));
    }
}

// Main thread only: the woken-up hand-off, then those that follow within the slice. A hand-off
// that came as the slice ended, when this thread no longer woke it, gets its wake-up here.
void TThread::ServeHandOffs()
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point sliceEnd = start + ServingSlice;
    serving_.store(true);
    ChooseMeeting(start);
    const bool spinning = spinning_.load(std::memory_order_relaxed);
    PlaceThreads(spinning);

    RunAndCount();
    while (Clock::now() < sliceEnd) {
        uint32_t phase = meeting_.load() & PhaseMask;
        if (phase == Idle) {
            MainWaitWhile(Idle, sliceEnd, spinning);
            phase = meeting_.load() & PhaseMask;
        }
        if (phase == Ended)
            break;
        if (phase == Pending)
            RunAndCount();
    }

    FreeMainThread();
    serving_.store(false);
    if ((meeting_.load() & PhaseMask) == Pending)
        PostWakeUp();
}

void TThread::RunAndCount()
{
    const bool ran = (meeting_.load() & PhaseMask) == Pending;
    if (RunPendingOperation())
        ++framesInWindow_;
    passesInWindow_ += ran;
}

// Spinning pays only while the thread gets its own CPU: beside busy programs it waits for one
// while the main thread spins. A window that met spinning at a lower pace than the last one that
// met sleeping bars spinning for a quarter of a second.
void TThread::ChooseMeeting(Clock::time_point now)
{
    const auto elapsed = now - windowStart_;
    if (elapsed < BusyWindow)
        return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double passRate = passesInWindow_ / seconds;
    if (!spinning_.load(std::memory_order_relaxed))
        sleepingPassRate_ = passRate;
    else if (passRate < sleepingPassRate_)
        spinBarredUntil_ = now + SpinBar;
    const bool busy = framesInWindow_ >= BusyFramesPerSecond * seconds;
    spinning_.store(busy && CPU_COUNT(&programCpus_) >= 2 && now >= spinBarredUntil_, std::memory_order_relaxed);
    windowStart_ = now;
    framesInWindow_ = 0;
    passesInWindow_ = 0;
}

// Where the threads run is a matter of speed alone: a placement the system refuses (a CPU
// taken away meanwhile) leaves the threads where they were, and the meeting works as well.
void TThread::PlaceThreads(bool spinning)
{
    if (CPU_COUNT(&programCpus_) < 2)
        return;
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    mainPinned_ = PinTo(0, cpu);
    const int threadCpu = spinning ? OtherCpu(cpu) : cpu;
    if (threadCpu != threadPinnedTo_ && PinTo(threadId_, threadCpu))
        threadPinnedTo_ = threadCpu;
}

// The thread keeps the CPU it spun on before, unless the main thread now runs there.
int TThread::OtherCpu(int mainCpu) const
{
    if (threadPinnedTo_ >= 0 && threadPinnedTo_ != mainCpu && CPU_ISSET(threadPinnedTo_, &programCpus_))
        return threadPinnedTo_;
    for (int step = 1; step < CPU_SETSIZE; ++step) {
        const int cpu = (mainCpu + step) % CPU_SETSIZE;
        if (CPU_ISSET(cpu, &programCpus_))
            return cpu;
    }
    return mainCpu;
}

// Out of its slice the main thread paints and serves its events wherever the system likes.
void TThread::FreeMainThread()
{
    if (mainPinned_ && sched_setaffinity(0, sizeof programCpus_, &programCpus_) == 0)
        mainPinned_ = false;
}

void TThread::PostWakeUp() { QCoreApplication::postEvent(&receiver_, new QEvent(HandOffEvent())); }

// Main thread only. A wake-up that finds nothing pending (its hand-off already ran while the
// thread object was being deleted) does nothing. Returns whether the operation found work.
bool TThread::RunPendingOperation()
{
    if ((meeting_.load() & PhaseMask) != Pending)
        return false;
    const PendingOperation operation = pending_;
    bool foundWork = false;
    std::exception_ptr failure;
    try {
        foundWork = operation.run(operation.operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handOffFailure_ = failure;
    WakeIfAsleep(meeting_.exchange(Idle), LoopSleeps);
    return foundWork;
}

bool TThread::HandOffReceiver::event(QEvent* event)
{
    if (event->type() != HandOffEvent())
        return QObject::event(event);
    thread_.ServeHandOffs();
    return true;
}
