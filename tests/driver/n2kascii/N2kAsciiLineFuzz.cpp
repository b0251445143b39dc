// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the N2K ASCII parser as
// the n2kascii link reads a stream. Every line taken for a message must be one of the stream's
// lines, ended by LF, that reads back the same once written again; no line handed on may be
// longer than the reader's cut.
#include "LineFuzzing.h"
#include "N2kAsciiLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "N2K ASCII line fault: %s\n", what);
        std::abort();
    }
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

N2kAsciiLine parsed;

void CheckLine(std::string_view line, std::string_view stream)
{
    Require(line.size() <= MaxN2kAsciiLineLength + 2, "a line handed on longer than the cut");
    if (!ParseN2kAsciiLine(line, parsed))
        return;
    const N2kMessage& message = parsed.message;
    Require(message.priority <= 7, "a priority above 7");
    Require(message.pgn <= 0x3FFFF, "a PGN beyond 18 bits");
    Require(message.length <= MaxN2kPayload, "a length a line does not have");
    Require(message.payload == parsed.bytes.data(), "a payload outside the line's buffer");
    Require(parsed.timeOfDayMs < 24 * 60 * 60 * 1000, "no such time of day");
    const N2kAsciiText text = N2kAsciiLineOf(parsed.timeOfDayMs, message);
    const std::string_view written = text.View().substr(0, text.View().size() - 1);
    const std::string_view read = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    Require(SameIgnoringCase(written, read), "a message written again reads differently");
    Require(stream.find(std::string(line) + '\n') != std::string_view::npos, "a message that is not a line of the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxN2kAsciiLineLength + 1, '\n');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) { CheckLine(line, bytes); });
    return 0;
}
