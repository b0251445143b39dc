// Stand-in for the window toolkit's thread class: a thread whose body is the virtual Execute,
// with a stop request, a priority, and a blocking hand-off of operations to the main thread
// (the one running the Qt event loop). Created and deleted on the main thread.
//
// A posted event wakes the main thread for a hand-off; once awake it also runs the hand-offs
// that follow within a short slice, then goes back to its events. The two threads meet on one
// atomic word, in one of two ways that the main thread chooses at each slice:
// - on one CPU, while operations find little work (a boat's traffic, or none): for the slice
//   both threads are kept on the CPU the main thread woke on, and each side sleeps on the word
//   (a futex) until the other has moved it, so a hand-off is a switch between two threads of
//   one CPU rather than a wake-up sent to another, and the program keeps one core busy as
//   before;
// - spinning, while operations find work (the bus near full), and only where the program has
//   two CPUs or more: for the slice each thread is kept on a CPU of its own, and each side
//   watches the word for a short while before it sleeps on it.
// Chosen from the candidates measured side by side with bench/platform/hand_off_bench (one run,
// medians; round trip / main thread's CPU a hand-off, the program on two CPUs):
// - the mutex, condition and posted event used before: 24.6 / 18.4 µs here, 85 / 93 µs on the
//   VM's slow CPU (a wake-up sent to another CPU each way);
// - both threads on one CPU, sleeping on the word: 4.8 / 3.6 µs, 14.7 / 12.5 µs in the VM, at
//   or under the bare floor of that shape (6.0 / 3.5 µs, 17.0 / 11.8 µs), one core in all;
// - spinning on two CPUs: 1.0 / 1.4 µs, 4.9-5.5 / 6.7-8.8 µs in the VM, within 1.1 and 1.6
//   times the bare spin floor (0.95 / 1.2 µs, 3.5 / 8.3 µs), but two cores at any rate, and on
//   one CPU a spin waits out the scheduler's slice (8 ms a hand-off);
// hence sleeping on one CPU at a boat's rates, where the program keeps the one core it kept before,
// and spinning only while a bus near full keeps the passes busy.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

#include <sched.h>
#include <sys/types.h>

enum TThreadPriority { tpNormal, tpLower };

class TThread {
public:
    // The thread exists from here on; unless created suspended, its body starts once the
    // most-derived constructor calls AfterConstruction.
    explicit TThread(bool CreateSuspended);
    // Unless the body has ended: sets the stop request and waits for the end, still running
    // the hand-off the thread may be waiting on.
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets a suspended thread run its body.
    void Start();
    void Terminate() { terminated_ = true; }
    bool Finished() const;
    void SetPriority(TThreadPriority priority);
    pid_t ThreadID() const { return threadId_; }

protected:
    virtual void Execute() = 0;

    // Called at the end of the most-derived constructor: the body must not start on a
    // half-built object.
    void AfterConstruction();
    // For the most-derived destructor: the body runs on the whole object, so it has to end
    // before the object's own part does.
    void TerminateAndWaitFor();

    bool Terminated() const { return terminated_; }

    // Runs `operation` on the main thread and returns once it has run there. An exception it
    // raises is raised again here, on this thread. An operation that returns true found work
    // (a frame): while such hand-offs come fast, the two threads meet spinning.
    template <typename Operation>
    void Synchronize(Operation&& operation)
    {
        using Op = std::remove_reference_t<Operation>;
        HandOver({&operation, [](void* op) {
                      if constexpr (std::is_same_v<std::invoke_result_t<Op&>, bool>) {
                          return (*static_cast<Op*>(op))();
                      } else {
                          (*static_cast<Op*>(op))();
                          return false;
                      }
                  }});
    }

private:
    struct PendingOperation {
        void* operation = nullptr;
        bool (*run)(void* operation) = nullptr;
    };

    // Lives on the main thread; a posted event wakes it to run the pending hand-off.
    class HandOffReceiver : public QObject {
    public:
        explicit HandOffReceiver(TThread& thread) : thread_(thread) {}
        bool event(QEvent* event) override;

    private:
        TThread& thread_;
    };

    // The meeting word: a phase, and which side sleeps on the word waiting for it to move.
    enum : uint32_t {
        Idle = 0,     // nothing to run: the thread is between hand-offs
        Pending = 1,  // an operation waits for the main thread
        Ended = 2,    // the body has returned
        PhaseMask = 3,
        MainSleeps = 4,
        LoopSleeps = 8,
    };

    // How long the main thread, once woken, goes on running hand-offs before it serves its
    // events again: well under the screen refresh's beat, so that no tick waits for it.
    static constexpr std::chrono::microseconds ServingSlice{2000};
    // The meeting spins while the operations found work at this rate or more over the last
    // window: a bus near full, never a boat's few hundred frames a second.
    static constexpr std::chrono::milliseconds BusyWindow{10};
    static constexpr int BusyFramesPerSecond = 1000;
    // How long the meeting sleeps, however busy, once spinning went slower than sleeping.
    static constexpr std::chrono::milliseconds SpinBar{250};
    // How long either side watches the word before it sleeps on it: several passes' worth, so
    // that the thread sleeps only when the main thread went back to its events, and the main
    // thread only when the thread did not get a CPU of its own.
    static constexpr std::chrono::microseconds SpinLimit{50};
    // A spin reads the clock once in so many turns: on a virtual machine's clock a read can
    // cost more than the hand-off it waits for. It is a bare loop of loads, without the CPU's
    // spin hint: under emulation (QEMU) the hint leaves the emulated CPU and doubles the
    // hand-off, and on this machine it made no difference.
    static constexpr unsigned ClockReadSpins = 64;

    using Clock = std::chrono::steady_clock;

    void Run();
    void HandOver(PendingOperation operation);
    void ServeHandOffs();
    bool RunPendingOperation();
    void PostWakeUp();
    void RunAndCount();
    void ChooseMeeting(Clock::time_point now);
    // For the slice, the main thread on the CPU it woke on, the thread on the same or, to
    // spin, on another.
    void PlaceThreads(bool spinning);
    int OtherCpu(int mainCpu) const;
    void FreeMainThread();
    // Main thread only: returns once the word has left `phase`, or at `deadline`.
    void MainWaitWhile(uint32_t phase, Clock::time_point deadline, bool spinning);
    void WakeIfAsleep(uint32_t before, uint32_t sleeper);

    const bool createSuspended_;
    const int normalNice_;
    std::atomic<bool> terminated_{false};
    HandOffReceiver receiver_{*this};

    // Start-up only: the thread's id and the start of its body.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    pid_t threadId_ = 0;
    bool started_ = false;

    // What a hand-off moves between the CPUs, on one cache line: the word, the operation
    // written by the thread before it stores Pending and the failure written by the main thread
    // before it stores Idle, each read by the other side once it saw the word move.
    alignas(64) std::atomic<uint32_t> meeting_{Idle};
    PendingOperation pending_;
    std::exception_ptr handOffFailure_;
    // Written by the main thread once a slice, read by the thread at each hand-off.
    alignas(64) std::atomic<bool> serving_{false};  // it runs hand-offs as they come: no event
    std::atomic<bool> spinning_{false};

    // Main thread only: the work seen in the current window, the pace of the meetings, and
    // where the thread runs.
    Clock::time_point windowStart_{};
    int framesInWindow_ = 0;
    int passesInWindow_ = 0;
    double sleepingPassRate_ = 0;  // passes a second of the latest window that met sleeping
    Clock::time_point spinBarredUntil_{};
    cpu_set_t programCpus_{};  // the CPUs both threads were created with
    int threadPinnedTo_ = -1;  // the one CPU the thread is kept on, once it is
    bool mainPinned_ = false;

    std::thread thread_;  // last: it starts once everything above exists
};
