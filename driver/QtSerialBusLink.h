// A link through a QtSerialBus plugin. Its device lives on the link's own thread, whose event
// loop moves received frames into the receive queue whatever the caller is doing. The caller's
// calls hop onto that thread and wait for their outcome there.
#pragma once

#include "Link.h"
#include "ReceiveQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class QCanBusDevice;
class QObject;
class QThread;

// How long Open waits for the device to come up (a virtualcan connection).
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

class QtSerialBusLink : public Link {
public:
    QtSerialBusLink(const char* plugin, ReceiveQueue& queue) : plugin_(plugin), queue_(queue) {}
    ~QtSerialBusLink() override;

    // RESOURCE when the host has no Qt application object, so the thread can have no event
    // loop; NOVXD without the plugin; ILLHW for no such interface; ILLNET when it could not be
    // opened or did not come up within OpenTimeout.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    DriverStatus Write(const CanMsg& message) override;

    // Closes the device and stops the thread: when the library is unloaded, or when the host's
    // application object ends first.
    void Shutdown();

private:
    bool StartThread();
    template <typename Function>
    void RunOnThread(Function function);

    // On the link's thread.
    DriverStatus StartDevice(const std::string& interface, uint32_t bitRate, bool standardOnly);
    void WatchOpening();
    void DestroyDevice();
    void Receive();

    const char* const plugin_;
    ReceiveQueue& queue_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;  // lives on thread_; the calls run as its events
    QCanBusDevice* device_ = nullptr;
    bool standardOnly_ = false;
    OpenOutcome opening_;
};
