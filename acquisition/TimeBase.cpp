#include "TimeBase.h"

#include "PerformanceCounter.h"

int64_t StartCount = 0;
int64_t CounterFrequency = 0;
int64_t CountsPerHundredth = 0;
int64_t TimeBase = 0;
int64_t CurrentTime = 0;

void StartTimeBase()
{
    QueryPerformanceCounter(&StartCount);
    QueryPerformanceFrequency(&CounterFrequency);
    CountsPerHundredth = CounterFrequency / 100;
}

namespace {

// From this frequency on, whole hundredths of counts are fine enough: when the frequency is not
// a multiple of 100, the last counts of a second read 100, the value of the next second's first,
// and the time never goes back. Below it the overshoot grows and the time can go back once a
// second; below 100 a hundredth is less than one count and CountsPerHundredth is zero.
constexpr int64_t SteadyFrequency = 10000;

}  // namespace

void UpdateTimeBase()
{
    int64_t count;
    QueryPerformanceCounter(&count);
    // Without a usable frequency there is no time to tell: it stays at zero.
    if (CounterFrequency <= 0) {
        TimeBase = 0;
        return;
    }
    const int64_t elapsed = count - StartCount;
    const int64_t countsWithinSecond = elapsed % CounterFrequency;
    // Slower counters scale their counts up instead of dividing them down: exact, and the same
    // result wherever the frequency is a multiple of 100.
    const int64_t hundredthsWithinSecond = CounterFrequency >= SteadyFrequency
                                               ? countsWithinSecond / CountsPerHundredth
                                               : countsWithinSecond * 100 / CounterFrequency;
    TimeBase = elapsed / CounterFrequency * 100 + hundredthsWithinSecond;
}
