#include "PreviousMeeting.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

QEvent::Type WakeUpEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

PreviousMeeting::PreviousMeeting(std::function<void()> stamp, std::function<void()> pass)
    : stamp_(std::move(stamp)), pass_(std::move(pass)), thread_([this] { Loop(); })
{
}

// Waits for the loop's end, still running the hand-off it may wait on.
PreviousMeeting::~PreviousMeeting()
{
    terminated_ = true;
    {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            changed_.wait(lock, [this] { return finished_ || pending_; });
            if (pending_) {
                lock.unlock();
                RunPending();
                lock.lock();
            }
        }
    }
    thread_.join();
}

void PreviousMeeting::Loop()
{
    while (!terminated_) {
        stamp_();
        HandOver();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void PreviousMeeting::HandOver()
{
    bool wakeUp = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
        done_ = false;
        wakeUp = !serving_;
    }
    changed_.notify_all();
    if (wakeUp)
        PostWakeUp();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
}

void PreviousMeeting::ServeHandOffs()
{
    const auto sliceEnd = std::chrono::steady_clock::now() + ServingSlice;
    std::unique_lock lock(mutex_);
    serving_ = true;
    while (pending_ && std::chrono::steady_clock::now() < sliceEnd) {
        lock.unlock();
        RunPending();
        lock.lock();
        changed_.wait_until(lock, sliceEnd, [this] { return pending_ || finished_; });
    }
    serving_ = false;
    const bool leftPending = pending_;
    lock.unlock();
    if (leftPending)
        PostWakeUp();
}

void PreviousMeeting::PostWakeUp() { QCoreApplication::postEvent(&receiver_, new QEvent(WakeUpEvent())); }

void PreviousMeeting::RunPending()
{
    {
        std::lock_guard lock(mutex_);
        if (!pending_)
            return;
        pending_ = false;
    }
    pass_();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool PreviousMeeting::Receiver::event(QEvent* event)
{
    if (event->type() != WakeUpEvent())
        return QObject::event(event);
    meeting_.ServeHandOffs();
    return true;
}
