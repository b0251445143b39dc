#include "PerformanceCounter.h"

#include <time.h>

namespace {

class MonotonicClock : public CounterSource {
public:
    int64_t Count() override
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
    }

    int64_t Frequency() override { return NanosecondsPerSecond; }

private:
    static constexpr int64_t NanosecondsPerSecond = 1000000000;
};

MonotonicClock Monotonic;

}  // namespace

CounterSource* PerformanceCounter = &Monotonic;

void QueryPerformanceCounter(int64_t* count) { *count = PerformanceCounter->Count(); }

void QueryPerformanceFrequency(int64_t* frequency) { *frequency = PerformanceCounter->Frequency(); }
