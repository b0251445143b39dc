// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and the parsers of an slcan
// adapter's stream, as the slcan link reads them. The lines must be those of the stream, none too
// long; every line taken for a frame must be exactly the text of a classic frame, written the
// same again up to the case of its digits and the adapter's timestamp.
#include "LineFuzzing.h"
#include "SlcanLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "slcan line fault: %s\n", what);
        std::abort();
    }
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void CheckLine(std::string_view line)
{
    Require(line.size() <= MaxSlcanLineLength, "a line handed on longer than a line may be");
    if (const std::optional<CanMsg> message = ParseSlcanFrame(line)) {
        const bool extended = message->MsgType & MsgTypeExtended;
        Require((message->MsgType & ~(MsgTypeExtended | MsgTypeRemote)) == 0, "an unknown message type");
        Require(message->Id <= (extended ? 0x1FFFFFFFu : 0x7FFu), "an identifier too large for its kind");
        Require(message->Len <= 8, "a length above 8");
        if (message->MsgType & MsgTypeRemote)
            Require(std::all_of(message->Data, message->Data + 8, [](uint8_t b) { return b == 0; }), "data in a remote request");
        const SlcanText written = SlcanFrameLine(*message, false, std::nullopt);
        const std::string_view text = written.View();
        Require(line.size() == text.size() || line.size() == text.size() + 4, "a frame line of another length");
        Require(line[0] == text[0], "a frame of another kind than its letter");
        for (size_t i = 1; i < text.size(); ++i)
            Require(std::toupper(static_cast<unsigned char>(line[i])) == text[i], "a frame read differently from its line");
        Require(std::all_of(line.begin() + text.size(), line.end(), IsHexDigit), "a timestamp that is not hexadecimal");
        Require(ParseSlcanFrame(text).has_value(), "a frame written that does not read");
    }
    if (const std::optional<uint8_t> flags = ParseSlcanFlags(line)) {
        Require(line.size() == 3 && line[0] == 'F', "flags from another line");
        const DriverStatus busState = BusStateOfSlcanFlags(*flags);
        Require(busState == 0 || busState == BUSLIGHT || busState == BUSHEAVY, "a bus state flags cannot give");
    }
}

struct Line {
    std::string text;
    char end;
    bool operator==(const Line&) const = default;
};

// The lines of `bytes` as the reader must give them: each ended by CR or BEL, those longer than
// the longest line let go.
std::vector<Line> ExpectedLines(std::string_view bytes)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find_first_of("\r\a", start)) != std::string_view::npos; start = end + 1) {
        if (end - start <= MaxSlcanLineLength)
            lines.push_back({std::string(bytes.substr(start, end - start)), bytes[end]});
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LineSplitter splitter(MaxSlcanLineLength, SlcanEnd, SlcanRefusal);
    std::vector<Line> lines;
    FeedInPieces(data, size, 64, splitter, [&](std::string_view line, char end) {
        CheckLine(line);
        lines.push_back({std::string(line), end});
    });
    Require(lines == ExpectedLines(StreamOf(data, size)), "the lines are not those of the stream");
    return 0;
}
