// The acquisition loop's clock, in hundredths of a second since the loop started, read from
// the performance counter with integer arithmetic only.
#pragma once

#include <cstdint>

// Written and read only by the acquisition thread.
extern int64_t StartCount;          // the counter's reading when the loop started
extern int64_t CounterFrequency;    // counts per second
extern int64_t CountsPerHundredth;  // CounterFrequency / 100, truncated
extern int64_t TimeBase;            // hundredths from StartCount to the current pass's reading

// Written by the acquisition thread before each hand-off, read by the pass it hands over.
extern int64_t CurrentTime;

// Takes the zero of TimeBase: reads the counter and its frequency.
void StartTimeBase();

// Sets TimeBase from a fresh reading of the counter.
void UpdateTimeBase();
