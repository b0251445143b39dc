#include "CountingRead.h"

#include "BenchClock.h"
#include "ShownGrid.h"

#include <algorithm>
#include <cmath>

CAN_ReadFn RealRead = nullptr;
Flood CurrentFlood;
ReadCounters Reads;
int64_t RunStart = 0;

int64_t DueTime(int64_t frameNumber)
{
    return std::llround(double(frameNumber) * 1e9 / CurrentFlood.rate);
}

int SecondOfRun(int64_t time) { return int(std::max<int64_t>(0, time - RunStart) / 1000000000); }

int64_t FloodFrameNumber(uint32_t id, int length, const uint8_t* data)
{
    if (id < FloodFirstId || id >= FloodFirstId + uint32_t(CurrentFlood.ids))
        return -1;
    return CarriedNumber(length, data);
}

DriverStatus CountingRead(CanMsg* message)
{
    const DriverStatus status = RealRead(message);
    ++Reads.calls;
    if (status & QOVERRUN)
        ++Reads.overrunReports;
    const int64_t now = Now();
    if (status & QRCVEMPTY) {
        ++Reads.emptyReads;
        Reads.lastEmptyRead = now;
    }
    if (status != 0)
        return status;
    ++Reads.frames;
    Reads.lastFrameRead = now;
    if (Reads.lastEmptyRead != 0)
        Reads.longestQueueWait = std::max(Reads.longestQueueWait, now - Reads.lastEmptyRead);
    const int64_t number = FloodFrameNumber(message->Id, message->Len, message->Data);
    if (number >= 0) {
        Reads.lastFrameNumber = number;
        Reads.readTimes[size_t(number) % ReadTimeRing] = now;
        const int64_t offset = now - DueTime(number);
        Reads.minOffset = std::min(Reads.minOffset, offset);
        const size_t second = size_t(SecondOfRun(now));
        if (Reads.maxOffsetBySecond.size() <= second)
            Reads.maxOffsetBySecond.resize(second + 1, INT64_MIN);
        Reads.maxOffsetBySecond[second] = std::max(Reads.maxOffsetBySecond[second], offset);
    }
    return status;
}
