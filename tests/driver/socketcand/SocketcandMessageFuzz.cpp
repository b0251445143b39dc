// Feeds arbitrary bytes, in arbitrary pieces, through the line reader and socketcand's message
// parsers as the socketcand link reads a stream. Every message taken for a frame or an error frame
// must be one of the stream's, ended there by its '>', within its kind's bounds; a frame written
// again must read back the same; no piece handed on may be longer than the reader's cut.
#include "LineFuzzing.h"
#include "SocketcandMessage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "socketcand message fault: %s\n", what);
        std::abort();
    }
}

// As the link takes each piece up to a '>'.
void CheckPiece(std::string_view piece, std::string_view stream)
{
    Require(piece.size() <= MaxSocketcandPieceLength + 2, "a piece handed on longer than the cut");
    if (piece.size() > MaxSocketcandPieceLength + 1)
        return;
    const std::string_view message = SocketcandMessageIn(piece);
    const std::optional<SocketcandFrame> frame = ParseSocketcandFrame(message);
    const std::optional<uint32_t> error = ParseSocketcandErrorFrame(message);
    Require(!(frame && error), "a message of both kinds");
    if (!frame && !error)
        return;
    Require(stream.find(std::string(message) + '>') != std::string_view::npos,
            "a message that the stream does not end");
    if (!frame)
        return;
    const CanMsg& read = frame->message;
    const bool extended = read.MsgType & MsgTypeExtended;
    Require(read.Id <= (extended ? 0x1FFFFFFFu : 0x7FFu), "an identifier beyond its kind");
    Require(read.Len <= 8, "more than eight bytes");
    Require(frame->micros < 1000000, "a second or more of microseconds");
    const SocketcandFrameText text = SocketcandFrameMessage(*frame);
    std::string_view written = text.View();
    written.remove_suffix(1);
    const std::optional<SocketcandFrame> again = ParseSocketcandFrame(written);
    Require(again && again->seconds == frame->seconds && again->micros == frame->micros &&
                again->message.Id == read.Id && again->message.MsgType == read.MsgType &&
                again->message.Len == read.Len && std::memcmp(again->message.Data, read.Data, 8) == 0,
            "a frame written does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = StreamOf(data, size);
    LineSplitter splitter(MaxSocketcandPieceLength + 1, '>');
    FeedInPieces(data, size, 200, splitter, [&](std::string_view piece) { CheckPiece(piece, bytes); });
    return 0;
}
