#include "Thread.h"

#include <QCoreApplication>
#include <QEvent>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QEvent::Type HandOffEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

TThread::TThread(bool CreateSuspended)
    : createSuspended_(CreateSuspended), normalNice_(getpriority(PRIO_PROCESS, 0)), thread_([this] { Run(); })
{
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

bool TThread::Finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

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
    std::unique_lock lock(mutex_);
    while (!finished_) {
        changed_.wait(lock, [this] { return finished_ || pending_.run != nullptr; });
        if (pending_.run != nullptr) {
            lock.unlock();
            RunPendingOperation();
            lock.lock();
        }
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
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void TThread::HandOver(PendingOperation operation)
{
    bool wakeUp = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = operation;
        handOffDone_ = false;
        wakeUp = !serving_;
    }
    // Wakes a main thread that waits for this thread's end or runs hand-offs as they come, and
    // one that serves its events.
    changed_.notify_all();
    if (wakeUp)
        PostWakeUp();

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return handOffDone_; });
    if (handOffFailure_)
        std::rethrow_exception(std::exchange(handOffFailure_, nullptr));
}

// Main thread only: the woken-up hand-off, then those that follow within the slice. A hand-off
// that came as the slice ended, when this thread no longer woke it, gets its wake-up here.
void TThread::ServeHandOffs()
{
    const auto sliceEnd = std::chrono::steady_clock::now() + ServingSlice;
    std::unique_lock lock(mutex_);
    serving_ = true;
    while (pending_.run != nullptr && std::chrono::steady_clock::now() < sliceEnd) {
        lock.unlock();
        RunPendingOperation();
        lock.lock();
        changed_.wait_until(lock, sliceEnd, [this] { return pending_.run != nullptr || finished_; });
    }
    serving_ = false;
    const bool leftPending = pending_.run != nullptr;
    lock.unlock();
    if (leftPending)
        PostWakeUp();
}

void TThread::PostWakeUp() { QCoreApplication::postEvent(&receiver_, new QEvent(HandOffEvent())); }

// Main thread only. A wake-up that finds nothing pending (its hand-off already ran while the
// thread object was being deleted) does nothing.
void TThread::RunPendingOperation()
{
    PendingOperation operation;
    {
        std::lock_guard lock(mutex_);
        operation = std::exchange(pending_, {});
    }
    if (operation.run == nullptr)
        return;

    std::exception_ptr failure;
    try {
        operation.run(operation.operation);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        handOffFailure_ = failure;
        handOffDone_ = true;
    }
    changed_.notify_all();
}

bool TThread::HandOffReceiver::event(QEvent* event)
{
    if (event->type() != HandOffEvent())
        return QObject::event(event);
    thread_.ServeHandOffs();
    return true;
}
