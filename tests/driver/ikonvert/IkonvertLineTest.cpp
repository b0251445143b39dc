// The iKonvert's lines: exact messages with every field at its bounds, every malformed line
// refused whole, the gateway's answers matched to their commands, the writer read back, and the
// real capture read with its interleaved lines refused.
#include "IkonvertLine.h"
#include "LineSplitter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One message line and the fields ParseIkonvertMessage must give for it, the payload as the bytes
// its base64 decodes to.
struct Good {
    std::string_view line;
    uint32_t pgn;
    uint8_t priority, source, destination;
    uint32_t milliseconds;
    std::vector<uint8_t> payload;
};

TEST(IkonvertLine, MessageLinesGiveTheirFieldsExactly)
{
    // The digits after the point count milliseconds without leading zeros rather than being a
    // decimal fraction: "482.37" gives 482 * 1000 + 37 = 482037 and "1.5" gives 1005, not 1500.
    const Good cases[] = {
        {"!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=", 127250, 2, 3, 255, 481734, {0xD8, 0x2D, 0xB4, 0, 0, 0, 0, 1}},
        // Milliseconds unpadded, as the gateway writes them.
        {"!PDGY,127251,2,3,255,482.37,2wAAAAD///8=", 127251, 2, 3, 255, 482037, {0xDB, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}},
        {"!PDGY,0,0,0,0,0.0,AA==", 0, 0, 0, 0, 0, {0}},
        {"!PDGY,262143,7,255,255,999999.999,AAE=", 262143, 7, 255, 255, 999999999, {0, 1}},
        {"!PDGY,59904,6,1,35,1.5,AO4A", 59904, 6, 1, 35, 1005, {0, 0xEE, 0}},
        {"!PDGY,59904,6,1,35,1.5,", 59904, 6, 1, 35, 1005, {}},  // a message without data
    };
    for (const Good& c : cases) {
        IkonvertMessage parsed;
        ASSERT_TRUE(ParseIkonvertMessage(c.line, parsed)) << c.line;
        EXPECT_EQ(parsed.message.pgn, c.pgn) << c.line;
        EXPECT_EQ(parsed.message.priority, c.priority) << c.line;
        EXPECT_EQ(parsed.message.source, c.source) << c.line;
        EXPECT_EQ(parsed.message.destination, c.destination) << c.line;
        EXPECT_EQ(parsed.milliseconds, c.milliseconds) << c.line;
        EXPECT_EQ(std::vector<uint8_t>(parsed.message.payload, parsed.message.payload + parsed.message.length), c.payload)
            << c.line;
    }
    // The 'A' run decodes to whole groups of three zero bytes and "AA==" adds one byte, so the
    // payload reaches MaxIkonvertPayload; with the widest values in the other fields this line
    // sets MaxIkonvertLineLength, and both asserts hold that relation.
    const std::string longest = "!PDGY,130820,7,255,255,999999.999," + std::string((MaxIkonvertPayload + 2) / 3 * 4 - 4, 'A') + "AA==";
    IkonvertMessage parsed;
    ASSERT_TRUE(ParseIkonvertMessage(longest, parsed));
    EXPECT_EQ(parsed.message.length, MaxIkonvertPayload);
    EXPECT_EQ(longest.size(), MaxIkonvertLineLength);
}

TEST(IkonvertLine, EveryMalformedMessageLineIsRefusedWhole)
{
    // Base64 as long as the longest payload's but with no '=' padding, so every group counts three
    // bytes and the line runs past the longest accepted one.
    const std::string tooLong = "!PDGY,130820,7,1,255,1.0," + std::string((MaxIkonvertPayload + 2) / 3 * 4, 'A');
    // Each line must fail as a whole, with no partial message taken; callers strip a trailing CR
    // themselves, so one left in is refused.
    const std::string_view refused[] = {
        "",
        "!PDGY,127250,2,3,255,481.734",               // no payload field
        "!PDGY,127250,2,3",                           // cut off, as the capture has it
        "!PDGY,127250,2,3,255,485.564,Ai20AAAAAAE=$PDGY,000000,3,,5,485,1,0",  // two lines run together
        "!PDGY,127250,2,3,255,$PDGY,000000,3,,5,586,1,0",
        ",o!PDGY,127250,2,3,255,653.964,oavxAAAAAAE=",  // the end of one line, then another
        "$PDGY,127250,2,3,255,481.734,2C20AAAAAAE=",
        "!PDGY,262144,2,3,255,481.734,2C20AAAAAAE=",  // PGN beyond 18 bits
        "!PDGY,127250,8,3,255,481.734,2C20AAAAAAE=",  // priority
        "!PDGY,127250,2,256,255,481.734,2C20AAAAAAE=",
        "!PDGY,127250,2,3,256,481.734,2C20AAAAAAE=",
        "!PDGY,127250,2,3,255,481.7345,2C20AAAAAAE=",  // four decimals
        "!PDGY,127250,2,3,255,1000000.0,2C20AAAAAAE=",
        "!PDGY,127250,2,3,255,481,2C20AAAAAAE=",
        "!PDGY,127250,2,3,255,.734,2C20AAAAAAE=",
        "!PDGY,127250,2,3,255,481.,2C20AAAAAAE=",
        "!PDGY,-1,2,3,255,481.734,2C20AAAAAAE=",
        "!PDGY,+1,2,3,255,481.734,2C20AAAAAAE=",
        "!PDGY,127250,2,3,255,481.734,2C20AAAAAAE",   // base64 unpadded
        "!PDGY,127250,2,3,255,481.734,2C20AAAAAA==E",
        "!PDGY,127250,2,3,255,481.734,2C2=AAAAAAE=",  // padding inside
        "!PDGY,127250,2,3,255,481.734,2C20AAAAAAF=",  // bits beyond the last byte
        "!PDGY,127250,2,3,255,481.734,2C20AAAA AAE=",
        "!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=\r",  // a CR left in
        "!PDGY,127250,2,3,255,481.734,====",
        tooLong,
    };
    for (const std::string_view line : refused) {
        IkonvertMessage parsed;
        EXPECT_FALSE(ParseIkonvertMessage(line, parsed)) << line;
    }
}

TEST(IkonvertLine, AnswersAreMatchedToTheirCommandsAndStatusLinesAreNoMessage)
{
    using Kind = IkonvertAnswer::Kind;
    // kind empty means ParseIkonvertAnswer must give nothing; answers is whether Answers ties that
    // answer to command.
    struct Case {
        std::string_view line;
        std::string_view command;
        std::optional<Kind> kind;
        bool answers;
    };
    // An ACK matches the command's name before its first comma ("N2NET_MODE" answers
    // "N2NET_MODE,15"), TEXT answers N2NET_OFFLINE only, and a status line answers no command; a
    // status line needs all its fields (blanks allowed, letters not) and no trailing comma.
    const Case cases[] = {
        {"$PDGY,ACK,N2NET_OFFLINE", "N2NET_OFFLINE", Kind::Ack, true},
        {"$PDGY,ACK,N2NET_INIT,ALL", "N2NET_INIT,ALL", Kind::Ack, true},
        {"$PDGY,ACK,N2NET_MODE", "N2NET_MODE,15", Kind::Ack, true},
        {"$PDGY,ACK,N2NET_OFFLINE", "N2NET_INIT,ALL", Kind::Ack, false},
        {"$PDGY,ACK,N2NET_INIT", "N2NET_OFFLINE", Kind::Ack, false},
        {"$PDGY,NAK,5,Unknown command", "N2NET_INIT,ALL", Kind::Nak, true},
        {"$PDGY,TEXT,Digital_Yacht_Navlink2", "N2NET_OFFLINE", Kind::Text, true},
        {"$PDGY,TEXT,Digital_Yacht_Navlink2", "N2NET_INIT,ALL", Kind::Text, false},
        {"$PDGY,000000,4,,5,482,1,0", "N2NET_OFFLINE", Kind::Status, false},
        {"$PDGY,000000,,,,,,", "N2NET_INIT,ALL", Kind::Status, false},
        {"$PDGY,000000,4,,5,482,1", "N2NET_OFFLINE", std::nullopt, false},
        {"$PDGY,000000,4,,5,482,1,0,", "N2NET_OFFLINE", std::nullopt, false},
        {"$PDGY,000000,4,x,5,482,1,0", "N2NET_OFFLINE", std::nullopt, false},
        {"$PDGY,0000$PDGY,000050,2,3,255,536.56,+9eJAAAAAAE=", "N2NET_OFFLINE", std::nullopt, false},
        {"$PDGY,ACK,N2NET_OFF$PDGY,000000,3,,5,653,1,0", "N2NET_OFFLINE", std::nullopt, false},
        {"$PDGY,ACK,", "N2NET_OFFLINE", std::nullopt, false},
        {"!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=", "N2NET_OFFLINE", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::optional<IkonvertAnswer> answer = ParseIkonvertAnswer(c.line);
        // Checked before kind is dereferenced, so a refused line never reaches *c.kind.
        ASSERT_EQ(answer.has_value(), c.kind.has_value()) << c.line;
        if (!answer)
            continue;
        EXPECT_EQ(answer->kind, *c.kind) << c.line;
        EXPECT_EQ(Answers(*answer, c.command), c.answers) << c.line << " to " << c.command;
    }
}

TEST(IkonvertLine, WrittenLinesReadBackTheSameMessage)
{
    // Bytes made from i * 37 + 11 vary from one position to the next, so a shifted or reordered
    // payload shows in the comparison.
    std::vector<uint8_t> bytes(MaxIkonvertPayload);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    // Lengths 1, 2 and 3 give a last base64 group with two, one and no '=', 8 and 9 lie either
    // side of eight bytes, and the largest reaches the limit.
    for (const size_t length : {size_t(1), size_t(2), size_t(3), size_t(8), size_t(9), MaxIkonvertPayload}) {
        // The fields go priority, PGN, source, destination: {2, 127250, 3, 255} is written
        // "!PDGY,127250,2,3,255" below.
        const N2kMessage message{6, 129540, 2, 255, bytes.data(), length};
        const IkonvertLineText text = IkonvertLine(message, 732067);
        const std::string_view line = text.View();
        // The writer ends its line with CR LF, which the parser refuses, so both are cut off
        // before reading it back.
        ASSERT_TRUE(line.ends_with("\r\n"));
        IkonvertMessage parsed;
        ASSERT_TRUE(ParseIkonvertMessage(line.substr(0, line.size() - 2), parsed)) << line;
        EXPECT_EQ(parsed.message.pgn, 129540u);
        EXPECT_EQ(parsed.milliseconds, 732067u);
        EXPECT_EQ(std::vector<uint8_t>(parsed.message.payload, parsed.message.payload + parsed.message.length),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)));
    }
    // 482036 milliseconds are written "482.36": 482 seconds, then the 36 remaining milliseconds
    // with no leading zeros, as the gateway writes them.
    EXPECT_EQ(IkonvertLine(N2kMessage{2, 127250, 3, 255, bytes.data(), 1}, 482036).View().substr(0, 28),
              "!PDGY,127250,2,3,255,482.36,");
}

// The capture's counts, as a strict reading of each line gives them: 18 message lines cut off or
// run into a status line are refused, and no line after them is lost.
TEST(IkonvertLine, TheRealCaptureReadsEveryWholeLineAndRefusesTheInterleavedOnes)
{
    // The capture is read as raw bytes so that CR stays in each line as on the wire.
    std::ifstream file(VEILLE_BUS_SAMPLES "/ikonvert.log", std::ios::binary);
    ASSERT_TRUE(file) << "no " VEILLE_BUS_SAMPLES "/ikonvert.log";
    const std::string capture((std::istreambuf_iterator<char>(file)), {});
    // The cut leaves room for the longest message line plus the CR that is stripped before
    // parsing.
    LineSplitter splitter(MaxIkonvertLineLength + 1, '\n');
    size_t messages = 0, long_ = 0, headings = 0, statuses = 0;
    // Each pass fills only the splitter's free space, then Take hands on every whole line it now
    // holds, so the capture's lines reach the callback in order whatever their lengths.
    for (size_t at = 0; at < capture.size();) {
        const size_t count = std::min(capture.size() - at, splitter.SpaceSize());
        capture.copy(splitter.Space(), count, at);
        at += count;
        splitter.Take(count, [&](std::string_view line) {
            // CR removed here because ParseIkonvertMessage refuses a line that still ends in one.
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            IkonvertMessage parsed;
            if (ParseIkonvertMessage(line, parsed)) {
                ++messages;
                // Counts payloads longer than eight bytes.
                long_ += parsed.message.length > 8;
                // Counts PGN 127250 from source 3.
                headings += parsed.message.pgn == 127250 && parsed.message.source == 3;
            } else if (const auto answer = ParseIkonvertAnswer(line); answer && answer->kind == IkonvertAnswer::Kind::Status) {
                ++statuses;
            }
        });
    }
    // Exact totals for this capture, so a line lost or wrongly taken anywhere changes at least one
    // of them.
    EXPECT_EQ(messages, 8923u);
    EXPECT_EQ(long_, 1980u);
    EXPECT_EQ(headings, 2846u);
    EXPECT_EQ(statuses, 269u);
}

}  // namespace
