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

// When the frequency is not a multiple of 100 the hundredths within a second can reach 100 in
// its last counts, the same value as the next second's first: the time never goes back, and
// the loop has always counted so.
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
    // Below 100 counts per second one count is more than a hundredth and CountsPerHundredth is
    // zero: the counts are scaled up instead of divided down.
    const int64_t hundredthsWithinSecond = CountsPerHundredth > 0
                                               ? countsWithinSecond / CountsPerHundredth
                                               : countsWithinSecond * 100 / CounterFrequency;
    TimeBase = elapsed / CounterFrequency * 100 + hundredthsWithinSecond;
}
