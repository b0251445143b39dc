// The receive queue that the driver's thread fills and CAN_Read empties, with the conditions
// reported beside it. Both sides take one lock for a moment; nothing allocates.
#pragma once

#include "CanDriver.h"
#include "FileDescriptor.h"

#include <array>
#include <cstddef>
#include <mutex>

inline constexpr size_t ReceiveQueueCapacity = 4096;
// The room a link that reads a stream leaves for one read of it: more frames than any 4 KiB of
// its lines or messages make (a 4 KiB read of the shortest message frames gives about 230).
inline constexpr size_t StreamReadRoom = 1024;
// While the reader is behind (no read has found the queue empty since a loss was told), a loss is
// told at most once in this many frames read: at a full bus a loss that goes on is then told
// dozens of times a second and costs the reader about one pass in this many.
inline constexpr size_t FramesBetweenLossReads = 64;

// What sees every frame that a link pushes, whether the queue takes it or loses it: the
// channel's recording.
class FrameRecorder {
public:
    virtual void Record(const CanMsg& message) = 0;

protected:
    ~FrameRecorder() = default;
};

class ReceiveQueue {
public:
    // Starts accepting frames, empty and with no condition pending; each frame pushed until Close
    // is also shown to `recorder` when there is one.
    void Open(FrameRecorder* recorder = nullptr);
    // Stops accepting frames and drops those queued.
    void Close();
    bool IsOpen() const;

    // Queues `message`, or loses it when the queue is full: a loss for the next read to tell.
    // Recorded either way, outside the queue's lock, which CAN_Read waits on.
    void Push(const CanMsg& message);
    // The bus state that the device last reported: 0, BUSLIGHT, BUSHEAVY or BUSOFF.
    void SetBusState(DriverStatus busState);
    DriverStatus BusState() const;
    // The controller lost frames before they reached the driver.
    void MarkControllerOverrun();
    // The kernel dropped frames for want of room in the socket's buffer, which is the queue's
    // forepart, or in its backlog before any socket: told as the queue's own losses.
    void MarkSocketOverrun();
    // The interface that the link reads: 0 while it is there and up, ILLNET while it is down,
    // ILLHW once it is gone.
    void SetInterfaceState(DriverStatus interfaceState);

    // For a link whose far end waits while it is not read (a TCP connection, a serial device):
    // whether StreamReadRoom frames fit now. When they do not, the link reads no more, so that
    // the bytes wait with the sender, until RoomFd() is readable: CAN_Read has made that room.
    bool HasRoomForRead();
    int RoomFd() const { return room_.Fd(); }

    // What CAN_Read returns (see PcanUsb.h).
    DriverStatus Read(CanMsg* message);
    // What CAN_Status returns (see PcanUsb.h).
    DriverStatus Status() const;

private:
    DriverStatus Conditions() const;

    mutable std::mutex mutex_;
    bool open_ = false;
    FrameRecorder* recorder_ = nullptr;
    std::array<CanMsg, ReceiveQueueCapacity> messages_;
    size_t first_ = 0;
    size_t count_ = 0;
    DriverStatus busState_ = 0;
    DriverStatus interfaceState_ = 0;
    DriverStatus losses_ = 0;  // QOVERRUN and OVERRUN since the last read that told them
    size_t framesSinceLossTold_ = FramesBetweenLossReads;  // frames read since a loss was told
    WakeUp room_;             // readable once a link that waits for room has it
    bool roomAwaited_ = false;
    bool roomSignalled_ = false;
};
