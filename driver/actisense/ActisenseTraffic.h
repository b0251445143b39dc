// What an Actisense gateway passes on of the bus, in whichever of its forms it sends: 0x93 and
// 0xD0 messages become the frames the bus carried for them, a 0x95 frame is itself; a system
// status that tells of messages the gateway lost is a loss. Read alike over its serial device
// and over TCP.
#pragma once

#include "ActisenseFrame.h"
#include "MessageFrames.h"
#include "ReceiveQueue.h"

class ActisenseTraffic {
public:
    // Pushes what `frame` carried of the bus into `queue`; any other frame is let go.
    void Take(const ActisenseFrame& frame, ReceiveQueue& queue);
    // Whether `frame` is a message or a frame of the bus, whole, in any of the forms.
    static bool CarriesBus(const ActisenseFrame& frame);
    // Marks the loss a system status report (0xF2's data) tells of.
    static void TakeStatus(std::span<const uint8_t> status, ReceiveQueue& queue);

private:
    void Push(const N2kMessage& message, ReceiveQueue& queue, std::optional<uint8_t> sequence = std::nullopt);

    MessageFrames splitter_;
};
