// Time as the benchmarks read it: nanoseconds on a POSIX clock.
#pragma once

#include <cstdint>

#include <time.h>

inline int64_t Now(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec now;
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double Milliseconds(int64_t nanoseconds) { return double(nanoseconds) / 1e6; }
