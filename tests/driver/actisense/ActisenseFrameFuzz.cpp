// Feeds arbitrary bytes, in arbitrary pieces, through the reader of an Actisense gateway's serial
// line and the readers of what its frames carry (0x93 and 0xD0 messages, 0x95 frames, answers), as
// the actisense link reads them. Every frame
// handed on must be one that writing it again gives back, read the same; every received message
// must be exactly its header and payload, and split into frames the bus can carry.
#include "ActisenseFrame.h"
#include "MessageFrames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "actisense frame fault: %s\n", what);
        std::abort();
    }
}

MessageFrames splitter;

void CheckFrame(const ActisenseFrame& frame)
{
    Require(frame.data.size() <= (HasLongLength(frame.command) ? MaxActisenseData : 255),
            "a frame longer than its length can say");
    const ActisenseFrameBytes written = ComposeActisenseFrame(frame.command, frame.data);
    ActisenseReader again;
    size_t read = 0;
    again.Take(written.View(), [&](const ActisenseFrame& back) {
        Require(back.command == frame.command && back.data.size() == frame.data.size() &&
                    std::memcmp(back.data.data(), frame.data.data(), frame.data.size()) == 0,
                "a frame written that reads otherwise");
        ++read;
    });
    Require(read == 1 && again.Refused() == 0, "a frame written that does not read");
    if (frame.command == N2kReceivedCommand) {
        if (const std::optional<ReceivedN2k> message = ParseReceivedN2k(frame.data)) {
            Require(message->priority <= 7 && message->pgn <= 0x3FFFF, "a field out of range");
            Require(message->payload.size() <= MaxActisensePayload && message->payload.size() + 11 == frame.data.size(),
                    "a payload of another length than the frame's");
            for (const CanMsg& busFrame : splitter.Split(AsN2kMessage(*message)))
                Require(busFrame.Len <= 8 && busFrame.Id <= 0x1FFFFFFF && busFrame.MsgType == MsgTypeExtended,
                        "a frame the bus cannot carry");
        }
    }
    if (frame.command == N2kMessageCommand) {
        if (const std::optional<BusMessage> message = ParseBusMessage(frame.data)) {
            Require(message->priority <= 7 && message->pgn <= 0x3FFFF, "a field out of range");
            Require(message->payload.size() + N2kMessageHeader == frame.data.size(), "a payload of another length");
            for (const CanMsg& busFrame : splitter.Split(AsN2kMessage(*message), FastPacketSequence(*message)))
                Require(busFrame.Len <= 8 && busFrame.Id <= 0x1FFFFFFF && busFrame.MsgType == MsgTypeExtended,
                        "a frame the bus cannot carry");
        }
    }
    if (frame.command == CanFrameCommand) {
        if (const std::optional<CanMsg> busFrame = ParseCanFrame(frame.data))
            Require(busFrame->Len + CanFrameHeader == frame.data.size() && busFrame->Id <= 0x1FFFFFFF,
                    "a frame unlike its data");
    }
    if (frame.command == GatewayAnswerCommand) {
        if (const std::optional<GatewayAnswer> answer = ParseGatewayAnswer(frame.data)) {
            Require(answer->data.size() + GatewayAnswerHeader == frame.data.size(), "an answer of another length");
            SystemStatusReportsLoss(answer->data);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces that the reads bring.
    const size_t piece = data[0] % 64 + 1;
    ActisenseReader reader;
    for (size_t at = 1; at < size; at += piece)
        reader.Take(std::span(data + at, std::min(piece, size - at)), CheckFrame);
    return 0;
}
