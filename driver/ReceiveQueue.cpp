#include "ReceiveQueue.h"

void ReceiveQueue::Open(FrameRecorder* recorder)
{
    std::lock_guard lock(mutex_);
    open_ = true;
    recorder_ = recorder;
    first_ = 0;
    count_ = 0;
    busState_ = 0;
    interfaceState_ = 0;
    losses_ = 0;
    framesSinceLossTold_ = FramesBetweenLossReads;
    // Without a descriptor of its own, a stream is read as a datagram's socket is: a full queue
    // loses frames, told.
    room_.Open();
    if (roomSignalled_)
        room_.Clear();
    roomAwaited_ = false;
    roomSignalled_ = false;
}

void ReceiveQueue::Close()
{
    std::lock_guard lock(mutex_);
    open_ = false;
    recorder_ = nullptr;
    count_ = 0;
}

bool ReceiveQueue::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

void ReceiveQueue::Push(const CanMsg& message)
{
    FrameRecorder* recorder = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
        recorder = recorder_;
        if (count_ == messages_.size()) {
            losses_ |= QOVERRUN;
        } else {
            messages_[(first_ + count_) % messages_.size()] = message;
            ++count_;
        }
    }
    // The recorder outlives the queue's opening: the channel stops it only after Close.
    if (recorder != nullptr)
        recorder->Record(message);
}

bool ReceiveQueue::HasRoomForRead()
{
    std::lock_guard lock(mutex_);
    if (messages_.size() - count_ >= StreamReadRoom || room_.Fd() < 0) {
        if (roomSignalled_)
            room_.Clear();
        roomAwaited_ = false;
        roomSignalled_ = false;
        return true;
    }
    roomAwaited_ = true;
    return false;
}

void ReceiveQueue::SetBusState(DriverStatus busState)
{
    std::lock_guard lock(mutex_);
    busState_ = busState;
}

DriverStatus ReceiveQueue::BusState() const
{
    std::lock_guard lock(mutex_);
    return busState_;
}

void ReceiveQueue::MarkControllerOverrun()
{
    std::lock_guard lock(mutex_);
    if (open_)
        losses_ |= OVERRUN;
}

void ReceiveQueue::MarkSocketOverrun()
{
    std::lock_guard lock(mutex_);
    if (open_)
        losses_ |= QOVERRUN;
}

void ReceiveQueue::SetInterfaceState(DriverStatus interfaceState)
{
    std::lock_guard lock(mutex_);
    interfaceState_ = interfaceState;
}

DriverStatus ReceiveQueue::Read(CanMsg* message)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return ILLCLIENT;
    // A loss is told by the first read after it, ahead of the frames queued: the caller takes a
    // frame only from a read that says 0, so that read gives none and the frames wait for the next.
    // It frees no room either: a full queue loses again at once, and were every such loss told
    // straight away, a reader behind would get fewer frames still. So while the reader is behind,
    // a loss that goes on is told again once FramesBetweenLossReads frames have been read since
    // the last one was; once it has caught up, the next loss is told at once.
    if (losses_ != 0 && (framesSinceLossTold_ >= FramesBetweenLossReads || count_ == 0)) {
        const DriverStatus status = Conditions();
        losses_ = 0;
        framesSinceLossTold_ = 0;
        return status;
    }
    if (count_ > 0) {
        *message = messages_[first_];
        first_ = (first_ + 1) % messages_.size();
        --count_;
        if (roomAwaited_ && messages_.size() - count_ >= StreamReadRoom) {
            roomAwaited_ = false;
            roomSignalled_ = true;
            room_.Signal();
        }
        if (framesSinceLossTold_ < FramesBetweenLossReads)
            ++framesSinceLossTold_;
        return 0;
    }
    framesSinceLossTold_ = FramesBetweenLossReads;  // the reader has caught up
    return Conditions();
}

DriverStatus ReceiveQueue::Status() const
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return ILLCLIENT;
    return Conditions();
}

DriverStatus ReceiveQueue::Conditions() const
{
    return (count_ == 0 ? QRCVEMPTY : 0) | busState_ | interfaceState_ | losses_;
}
