// Feeds arbitrary bytes, in arbitrary pieces, through the line splitter and the parsers of the
// virtual bus. The lines must be those of the stream, none too long; every line taken for
// a frame or a message must describe one a CAN bus carries, and must read back the same once
// written again.
#include "LineFuzzing.h"
#include "VirtualCanConnection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "virtual bus line fault: %s\n", what);
        std::abort();
    }
}

bool IsFdLength(size_t length)
{
    return length <= 8 || length == 12 || length == 16 || length == 20 || length == 24 || length == 32 ||
           length == 48 || length == 64;
}

void CheckFrame(const VirtualCanFrame& frame)
{
    const bool fd = frame.flags & FrameFd;
    Require((frame.flags & ~0x3F) == 0, "an unknown flag");
    Require(frame.id <= ((frame.flags & FrameExtended) ? 0x1FFFFFFFu : 0x7FFu), "an identifier too large for its kind");
    Require(fd ? IsFdLength(frame.length) : frame.length <= 8, "a length the frame's kind does not have");
    Require(!(fd && (frame.flags & FrameRemote)), "a remote CAN FD frame");
    Require(fd || !(frame.flags & (FrameBitRateSwitch | FrameErrorState)), "CAN FD flags without CAN FD");
    Require(std::all_of(frame.data.begin() + frame.length, frame.data.end(), [](uint8_t b) { return b == 0; }),
            "bytes beyond the length");
    const LineText written = FrameLine(frame);
    Require(written.View().size() <= MaxLineLength, "a frame written longer than a line");
    Require(ParseFrame(written.View()) == frame, "a frame written again reads differently");
}

void CheckLine(std::string_view line)
{
    Require(line.size() <= MaxLineLength, "a line handed on longer than a line may be");
    if (const std::optional<VirtualCanFrame> frame = ParseFrame(line))
        CheckFrame(*frame);
    if (const std::optional<ClientMessage> message = ParseClientLine(line)) {
        Require(message->channel >= 0 && message->channel < VirtualChannels, "no such channel");
        if (message->kind == ClientMessage::Kind::Frame) {
            CheckFrame(message->frame);
            const std::optional<ClientMessage> again = ParseClientLine(ChannelFrameLine(message->channel, message->frame).View());
            Require(again && again->channel == message->channel && again->frame == message->frame,
                    "a client's frame written again reads differently");
        }
    }
}

// The lines of `bytes` as the splitter must give them: each one ended, those longer than the
// longest message let go.
std::vector<std::string> ExpectedLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (end - start <= MaxLineLength)
            lines.emplace_back(bytes.substr(start, end - start));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LineSplitter splitter(MaxLineLength, '\n');
    std::vector<std::string> lines;
    FeedInPieces(data, size, 200, splitter, [&](std::string_view line) {
        CheckLine(line);
        lines.emplace_back(line);
    });
    Require(lines == ExpectedLines(StreamOf(data, size)), "the lines are not those of the stream");
    return 0;
}
