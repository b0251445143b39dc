// Stand-in for the window toolkit's thread class: a thread whose body is the virtual Execute,
// with a stop request, a priority, and a blocking hand-off of operations to the main thread
// (the one running the Qt event loop). Created and deleted on the main thread.
//
// A posted event wakes the main thread for a hand-off; once awake it also runs the hand-offs
// that follow within a short slice, each at the cost of a wake-up rather than a trip through the
// event loop, then goes back to its events. A thread that hands over pass after pass thus costs
// the main thread little more than the passes themselves.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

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
    // raises is raised again here, on this thread.
    template <typename Operation>
    void Synchronize(Operation&& operation)
    {
        HandOver({&operation, [](void* op) { (*static_cast<std::remove_reference_t<Operation>*>(op))(); }});
    }

private:
    struct PendingOperation {
        void* operation = nullptr;
        void (*run)(void* operation) = nullptr;
    };

    // Lives on the main thread; a posted event wakes it to run the pending hand-off.
    class HandOffReceiver : public QObject {
    public:
        explicit HandOffReceiver(TThread& thread) : thread_(thread) {}
        bool event(QEvent* event) override;

    private:
        TThread& thread_;
    };

    // How long the main thread, once woken, goes on running hand-offs before it serves its
    // events again: well under the screen refresh's beat, so that no tick waits for it.
    static constexpr std::chrono::microseconds ServingSlice{2000};

    void Run();
    void HandOver(PendingOperation operation);
    void ServeHandOffs();
    void RunPendingOperation();
    void PostWakeUp();

    const bool createSuspended_;
    const int normalNice_;
    std::atomic<bool> terminated_{false};
    HandOffReceiver receiver_{*this};

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // any of the fields below
    pid_t threadId_ = 0;
    bool started_ = false;
    bool finished_ = false;
    PendingOperation pending_;
    bool serving_ = false;  // the main thread runs hand-offs as they come: no wake-up needed
    bool handOffDone_ = false;
    std::exception_ptr handOffFailure_;

    std::thread thread_;  // last: it starts once everything above exists
};
