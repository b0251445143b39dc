// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the iKonvert's parsers
// as its link reads a stream. Every line taken for a message must be one of the stream's lines,
// with its fields in range, that the writer writes again the same; no line handed on may be
// longer than the reader's cut.
#include "IkonvertLine.h"
#include "LineFuzzing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "iKonvert line fault: %s\n", what);
        std::abort();
    }
}

void CheckLine(std::string_view line, std::string_view stream)
{
    Require(line.size() <= MaxIkonvertLineLength + 2, "a line handed on longer than the cut");
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    ParseIkonvertAnswer(line);
    IkonvertMessage parsed;
    if (!ParseIkonvertMessage(line, parsed))
        return;
    const N2kMessage& message = parsed.message;
    Require(message.pgn <= 0x3FFFF && message.priority <= 7, "a field out of range");
    Require(message.length <= MaxIkonvertPayload, "a payload length a line does not have");
    Require(message.payload == parsed.payload.data(), "a payload held elsewhere");
    // Written again, the line reads the same but for zeros that lead a number.
    const IkonvertLineText text = IkonvertLine(message, parsed.milliseconds);
    IkonvertMessage again;
    Require(ParseIkonvertMessage(text.View().substr(0, text.View().size() - 2), again), "a message written again unread");
    Require(again.milliseconds == parsed.milliseconds && again.message.length == message.length &&
                std::memcmp(again.payload.data(), parsed.payload.data(), message.length) == 0,
            "a message written again reads differently");
    Require(text.View().substr(text.View().rfind(',', text.View().size() - 3)) ==
                std::string(line.substr(line.rfind(','))) + "\r\n",
            "a payload written again differently");
    Require(stream.find(std::string(line) + '\n') != std::string_view::npos ||
                stream.find(std::string(line) + "\r\n") != std::string_view::npos,
            "a message that is not a line of the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxIkonvertLineLength + 1, '\n');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) { CheckLine(line, bytes); });
    return 0;
}
