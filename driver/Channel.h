// The driver's one CAN channel. Its QtSerialBus device lives on the driver's own thread, whose
// event loop moves received frames into the receive queue whatever the caller is doing. The
// caller's calls hop onto that thread and wait for their outcome there; reads and status take
// only the queue's lock.
#pragma once

#include "ReceiveQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class QCanBusDevice;
class QObject;
class QThread;
struct ChannelSetting;

// The message-type argument of CAN_Init that receives standard frames only; InitExtendedFrames
// receives both kinds.
inline constexpr int InitStandardFrames = 0;

// How long CAN_Init waits for the device to come up (a virtualcan connection).
inline constexpr std::chrono::milliseconds OpenTimeout{2000};

// The first status reported by the device while it comes up, handed to the waiting caller.
class OpenOutcome {
public:
    void Reset();
    void Set(DriverStatus status);
    std::optional<DriverStatus> WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<DriverStatus> status_;
};

class Channel {
public:
    ~Channel();

    DriverStatus Open(uint16_t bitTiming, int msgType);
    DriverStatus Close();
    DriverStatus Write(const CanMsg& message);
    DriverStatus Read(CanMsg& message) { return queue_.Read(&message); }
    DriverStatus Status() const { return queue_.Status(); }

    // Closes the channel if open and stops the thread: when the library is unloaded, or when
    // the host's application object ends first.
    void Shutdown();

private:
    bool StartThread();
    template <typename Function>
    void RunOnThread(Function function);

    // On the driver's thread.
    DriverStatus StartDevice(const ChannelSetting& setting, uint32_t bitRate, bool standardOnly);
    void WatchOpening();
    void DestroyDevice();
    void Receive();

    std::mutex calls_;  // one Open, Close, Write or Shutdown at a time
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;  // lives on thread_; the calls run as its events
    QCanBusDevice* device_ = nullptr;
    bool standardOnly_ = false;
    OpenOutcome opening_;
    ReceiveQueue queue_;
};

extern Channel TheChannel;
