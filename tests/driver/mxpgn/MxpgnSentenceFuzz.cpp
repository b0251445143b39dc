// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the $MXPGN parser as
// the mxpgn link reads a stream. Every line taken for a frame must be one of the stream's lines
// whose sentence, written again, reads the same; its record an extended frame of at most 8 bytes;
// no line handed on may be longer than the reader's cut.
#include "LineFuzzing.h"
#include "MxpgnSentence.h"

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
        std::fprintf(stderr, "$MXPGN sentence fault: %s\n", what);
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
    Require(line.size() <= MaxMxpgnLineLength + 1, "a line handed on longer than the cut");
    const std::optional<MxpgnFrame> frame = ParseMxpgnLine(line);
    if (!frame)
        return;
    Require(frame->priority <= 7 && frame->length <= 8, "a priority or length an attribute does not have");
    Require(stream.find(std::string(line) + '\n') != std::string_view::npos, "a frame that is not a line of the stream");
    const std::string written = MxpgnSentence(*frame);
    std::string_view sentence = line.starts_with('\\') ? line.substr(line.find('\\', 1) + 1) : line;
    if (sentence.ends_with('\r'))
        sentence.remove_suffix(1);
    Require(SameIgnoringCase(std::string_view(written).substr(0, written.size() - 2), sentence),
            "a frame written again reads differently");
    if (const std::optional<CanMsg> message = MessageOfMxpgnFrame(*frame))
        Require(message->Id <= 0x1FFFFFFF && message->Len == frame->length, "a record unlike its sentence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxMxpgnLineLength, '\n');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) { CheckLine(line, bytes); });
    return 0;
}
