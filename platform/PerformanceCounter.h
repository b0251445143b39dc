// Stand-ins for the Win32 performance counter that the acquisition loop's time base reads.
#pragma once

#include <cstdint>

// They never fail here, and the time base does not ask.
void QueryPerformanceCounter(int64_t* count);
void QueryPerformanceFrequency(int64_t* frequency);

// Where the two read: the monotonic clock in nanoseconds, unless a test points
// PerformanceCounter at a scripted counter.
class CounterSource {
public:
    virtual int64_t Count() = 0;
    virtual int64_t Frequency() = 0;

protected:
    ~CounterSource() = default;
};

extern CounterSource* PerformanceCounter;
