#include "ActisenseTraffic.h"

void ActisenseTraffic::Take(const ActisenseFrame& frame, ReceiveQueue& queue)
{
    switch (frame.command) {
    case N2kReceivedCommand:
        if (const std::optional<ReceivedN2k> message = ParseReceivedN2k(frame.data))
            Push(AsN2kMessage(*message), queue);
        return;
    case N2kMessageCommand:
        if (const std::optional<BusMessage> message = ParseBusMessage(frame.data))
            Push(AsN2kMessage(*message), queue, FastPacketSequence(*message));
        return;
    case CanFrameCommand:
        if (const std::optional<CanMsg> busFrame = ParseCanFrame(frame.data))
            queue.Push(*busFrame);
        return;
    default:
        return;
    }
}

bool ActisenseTraffic::CarriesBus(const ActisenseFrame& frame)
{
    switch (frame.command) {
    case N2kReceivedCommand:
        return ParseReceivedN2k(frame.data).has_value();
    case N2kMessageCommand:
        return ParseBusMessage(frame.data).has_value();
    case CanFrameCommand:
        return ParseCanFrame(frame.data).has_value();
    default:
        return false;
    }
}

void ActisenseTraffic::Push(const N2kMessage& message, ReceiveQueue& queue, std::optional<uint8_t> sequence)
{
    for (const CanMsg& busFrame : splitter_.Split(message, sequence))
        queue.Push(busFrame);
}

// A report's figures are those of the time since the one before: each report that tells of
// losses is a new loss, so that one that goes on is said for as long as it lasts.
void ActisenseTraffic::TakeStatus(std::span<const uint8_t> status, ReceiveQueue& queue)
{
    if (SystemStatusReportsLoss(status).value_or(false))
        queue.MarkControllerOverrun();
}
