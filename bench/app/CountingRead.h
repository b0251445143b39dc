// The driver's reads, seen through a wrapper of CAN_Read (main thread only): passes, frames and
// loss reports, and when each frame of the flood was read against when it was due.
#pragma once

#include "CanDriver.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t FloodFirstId = 0x10000000;  // the simulator's first flood identifier

struct Flood {
    double rate = 1;
    int ids = 0;
};

// When each of the latest flood frames was read, by frame number modulo its size: seconds of
// frames at the highest rate, so that the screen never lags beyond it.
inline constexpr size_t ReadTimeRing = 1 << 17;

struct ReadCounters {
    uint64_t calls = 0;
    uint64_t frames = 0;
    uint64_t overrunReports = 0;  // QOVERRUN: the driver's queue overflowed
    uint64_t emptyReads = 0;
    int64_t lastFrameRead = 0;
    int64_t lastFrameNumber = -1;
    int64_t lastEmptyRead = 0;
    // A frame read waited in the driver's queue at most since the last read that found it empty.
    int64_t longestQueueWait = 0;
    int64_t minOffset = INT64_MAX;         // read time minus due time, least over the run
    std::vector<int64_t> maxOffsetBySecond;  // greatest, by second of the run
    std::vector<int64_t> readTimes = std::vector<int64_t>(ReadTimeRing);
};

extern CAN_ReadFn RealRead;
extern Flood CurrentFlood;
extern ReadCounters Reads;
extern int64_t RunStart;

// When the flood's frame is due on its schedule, in nanoseconds from its first frame.
int64_t DueTime(int64_t frameNumber);

int SecondOfRun(int64_t time);

// The flood's number in a frame of the flood, else -1.
int64_t FloodFrameNumber(uint32_t id, int length, const uint8_t* data);

DriverStatus CountingRead(CanMsg* message);
