// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the RAW parser as the
// ydraw link reads a stream. Every line taken for a frame must be one of the stream's lines,
// ended by CR LF, that reads back the same once written again; no line handed on may be longer
// than the reader's cut.
#include "LineFuzzing.h"
#include "YdRawLine.h"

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
        std::fprintf(stderr, "RAW line fault: %s\n", what);
        std::abort();
    }
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

void CheckLine(std::string_view line, std::string_view stream)
{
    Require(line.size() <= MaxRawLineLength + 2, "a line handed on longer than the cut");
    const std::optional<RawFrame> frame = ParseReceivedRawLine(line);
    if (!frame)
        return;
    Require(frame->id <= 0x1FFFFFFF, "an identifier above 29 bits");
    Require(frame->length >= 1 && frame->length <= 8, "a length a RAW line does not have");
    Require(frame->timeOfDayMs < MillisPerDay, "no such time of day");
    Require(frame->direction == 'R' || frame->direction == 'T', "no such direction");
    const RawLineText text = RawLine(*frame);
    const std::string_view written = text.View();
    Require(SameIgnoringCase(written.substr(0, written.size() - 1), line), "a frame written again reads differently");
    Require(stream.find(std::string(line) + '\n') != std::string_view::npos, "a frame that is not a line of the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxRawLineLength + 1, '\n');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) { CheckLine(line, bytes); });
    return 0;
}
