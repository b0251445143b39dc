// What the thread tests wait with: a guard that ends the test program when its scope has not
// ended in time, so that a hang fails the suite instead of stalling it, and a bounded wait that
// serves the main thread's events meanwhile.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class HangGuard {
public:
    HangGuard(std::string what, std::chrono::seconds limit)
        : watcher_([this, what = std::move(what), limit] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "Hung: %s\n", what.c_str());
                  std::_Exit(EXIT_FAILURE);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watcher_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

// Serves the main thread's events until `condition` holds, for at most `limit`.
inline bool ServeEventsUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    QTimer recheck;  // wakes the loop for conditions that post no event
    recheck.start(5);
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
