// The hand-off as the thread stand-in made it before its threads met on one atomic word: a
// mutex and a condition variable, a posted event to wake the main thread, then 2 ms in which
// the main thread waits on the condition for the hand-offs that follow. Kept as the hand-off
// benchmark's reference; its loop is the same shape as the thread stand-in's.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class PreviousMeeting {
public:
    // Starts a thread that, over and over until deleted, runs `stamp` and then hands `pass`
    // to the main thread.
    PreviousMeeting(std::function<void()> stamp, std::function<void()> pass);
    ~PreviousMeeting();

    PreviousMeeting(const PreviousMeeting&) = delete;
    PreviousMeeting& operator=(const PreviousMeeting&) = delete;

private:
    class Receiver : public QObject {
    public:
        explicit Receiver(PreviousMeeting& meeting) : meeting_(meeting) {}
        bool event(QEvent* event) override;

    private:
        PreviousMeeting& meeting_;
    };

    static constexpr std::chrono::microseconds ServingSlice{2000};

    void Loop();
    void HandOver();
    void ServeHandOffs();
    void RunPending();
    void PostWakeUp();

    const std::function<void()> stamp_;
    const std::function<void()> pass_;
    std::atomic<bool> terminated_{false};
    Receiver receiver_{*this};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool pending_ = false;
    bool serving_ = false;
    bool done_ = false;
    std::thread thread_;
};
