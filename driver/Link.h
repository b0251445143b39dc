// One way of reaching a bus: the channel opens the link that its setting names, and the link
// moves what it receives into the channel's receive queue on a thread of its own.
#pragma once

#include "CanDriver.h"

#include <string>

class Link {
public:
    virtual ~Link() = default;

    // Opens `interface` for reception at `bitRate` (bit/s) with the bit timing that
    // `bitTiming`'s registers give; standard frames only when `standardOnly`. 0 once frames can
    // arrive, otherwise the status CAN_Init returns.
    virtual DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                              bool standardOnly) = 0;
    // Stops reception; nothing more reaches the queue.
    virtual void Close() = 0;
    // What CAN_Write returns for a frame that IsClassicFrame accepted; called only while open.
    virtual DriverStatus Write(const CanMsg& message) = 0;
};
