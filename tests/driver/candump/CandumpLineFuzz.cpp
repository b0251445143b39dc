// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the candump parser as
// the candump link reads a stream. Every line taken for a frame must be one of the stream's lines
// that reads back the same once written again with its own interface (its digits upper-case); no
// line handed on may be longer than the reader's cut.
#include "CandumpLine.h"
#include "LineFuzzing.h"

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
        std::fprintf(stderr, "candump line fault: %s\n", what);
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
    Require(line.size() <= MaxCandumpLineLength + 1, "a line handed on longer than the cut");
    const std::optional<CandumpFrame> frame = ParseCandumpLine(line);
    if (!frame)
        return;
    const CanMsg& message = frame->message;
    const bool extended = message.MsgType & MsgTypeExtended;
    Require(message.Id <= (extended ? 0x1FFFFFFFu : 0x7FFu), "an identifier beyond its kind");
    Require(message.Len <= 8, "more than eight bytes");
    Require(frame->micros < 1000000, "a second or more of microseconds");
    // The time and the interface as the line has them; the frame as the writer writes it.
    const size_t interfaceStart = line.find(") ") + 2;
    const size_t interfaceEnd = line.find(' ', interfaceStart);
    const CandumpLineText text = CandumpLine(*frame, line.substr(interfaceStart, interfaceEnd - interfaceStart));
    std::string_view written = text.View();
    written.remove_suffix(1);
    const std::string_view writtenFrame = written.substr(written.rfind(' '));
    const std::string_view readFrame = line.substr(interfaceEnd);
    Require(SameIgnoringCase(writtenFrame, readFrame), "a frame written again reads differently");
    const std::optional<CandumpFrame> again = ParseCandumpLine(written);
    Require(again && again->seconds == frame->seconds && again->micros == frame->micros &&
                again->message.Id == message.Id && again->message.MsgType == message.MsgType &&
                again->message.Len == message.Len && std::memcmp(again->message.Data, message.Data, 8) == 0,
            "a line written does not read back");
    Require(stream.find(std::string(line) + '\n') != std::string_view::npos, "a frame that is not a line of the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxCandumpLineLength, '\n');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) { CheckLine(line, bytes); });
    return 0;
}
