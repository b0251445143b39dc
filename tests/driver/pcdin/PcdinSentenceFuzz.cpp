// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the $PCDIN parser as
// the pcdin link reads a stream. Every line taken for a message must be one of the stream's lines
// whose sentence, written again, reads the same message; its frames extended ones of at most 8
// bytes; no line handed on may be longer than the reader's cut.
#include "LineFuzzing.h"
#include "MessageFrames.h"
#include "PcdinSentence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "$PCDIN sentence fault: %s\n", what);
        std::abort();
    }
}

PcdinMessage message;
PcdinMessage again;
MessageFrames splitter;

void CheckLine(std::string_view line, std::string_view stream)
{
    Require(line.size() <= MaxPcdinLineLength + 1, "a line handed on longer than the cut");
    if (!ParsePcdinLine(line, message))
        return;
    Require(message.pgn <= 0x3FFFF && message.length <= MaxN2kPayload, "a PGN or payload a message does not have");
    Require(stream.find(std::string(line) + '\n') != std::string_view::npos, "a message that is not a line of the stream");
    N2kMessage written{0, message.pgn, message.source, 0xFF, message.payload.data(), message.length};
    const std::string sentence = PcdinSentence(written);
    Require(ParsePcdinLine(std::string_view(sentence).substr(0, sentence.size() - 1), again) &&
                again.pgn == message.pgn && again.source == message.source && again.length == message.length &&
                std::memcmp(again.payload.data(), message.payload.data(), message.length) == 0,
            "a message written again reads differently");
    for (const CanMsg& frame : splitter.Split(message.AsN2kMessage()))
        Require(frame.Len <= 8 && frame.Id <= 0x1FFFFFFF && frame.MsgType == MsgTypeExtended,
                "a frame the bus cannot carry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxPcdinLineLength, '\n');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) { CheckLine(line, bytes); });
    return 0;
}
