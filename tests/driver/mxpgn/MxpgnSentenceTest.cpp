#include "MxpgnInterface.h"
#include "MxpgnSentence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// The manual's own example, a position rapid update from source 1 at priority 2.
constexpr std::string_view PositionRapid = "$MXPGN,01F801,2801,C1308AC40C5DE343*19";

struct Line {
    std::string_view name;
    std::string_view text;
    std::optional<uint32_t> id;  // the frame's identifier; nothing when no frame
};

// Lines that are frames and lines that are not, whole as the reader hands them on.
const Line Lines[] = {
    {"plain", "$MXPGN,01F801,2801,C1308AC40C5DE343*19\r", 0x09F80101},
    {"without its CR", "$MXPGN,01F801,2801,C1308AC40C5DE343*19", 0x09F80101},
    {"lower-case digits", "$MXPGN,01f801,2801,c1308ac40c5de343*39", 0x09F80101},
    {"addressed: the destination in the PGN's low byte", "$MXPGN,00EA05,6303,00EE00*67\r", 0x18EA0503},
    {"in a TAG block", "\\s:MX01,c:1418812345*2D\\$MXPGN,01F801,2801,C1308AC40C5DE343*19\r", 0x09F80101},
    {"a frame the host sends", "$MXPGN,00EA05,E303,00EE00*14\r", std::nullopt},
    {"a checksum that does not match", "$MXPGN,01F801,2801,C1308AC40C5DE343*18\r", std::nullopt},
    {"no checksum", "$MXPGN,01F801,2801,C1308AC40C5DE343\r", std::nullopt},
    {"a TAG block's checksum that does not match", "\\s:MX01,c:1418812345*2C\\$MXPGN,01F801,2801,C1308AC40C5DE343*19", std::nullopt},
    {"an empty TAG block", "\\\\$MXPGN,01F801,2801,C1308AC40C5DE343*19", std::nullopt},
    {"a TAG block unended", "\\s:MX01,c:1418812345*2D$MXPGN,01F801,2801,C1308AC40C5DE343*19", std::nullopt},
    {"another sentence", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r", std::nullopt},
    {"fewer bytes than the length says", "$MXPGN,01F10D,2501,FF7F0A00*64", std::nullopt},
    {"a PGN beyond 18 bits", "$MXPGN,059904,6800,*6F", std::nullopt},
    {"empty", "", std::nullopt},
    {"a lone CR", "\r", std::nullopt},
};

TEST(MxpgnSentence, ReadsFramesAndRefusesEveryOtherLine)
{
    for (const Line& line : Lines) {
        SCOPED_TRACE(line.name);
        const std::optional<MxpgnFrame> frame = ParseMxpgnLine(line.text);
        const std::optional<CanMsg> message = frame ? MessageOfMxpgnFrame(*frame) : std::nullopt;
        ASSERT_EQ(message.has_value(), line.id.has_value());
        if (message) {
            EXPECT_EQ(message->Id, *line.id);
            EXPECT_EQ(message->MsgType, MsgTypeExtended);
        }
    }
}

TEST(MxpgnSentence, DataIsWrittenLastByteFirst)
{
    const std::optional<MxpgnFrame> frame = ParseMxpgnLine(PositionRapid);
    ASSERT_TRUE(frame);
    const std::optional<CanMsg> message = MessageOfMxpgnFrame(*frame);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->Len, 8);
    const uint8_t bus[8] = {0x43, 0xE3, 0x5D, 0x0C, 0xC4, 0x8A, 0x30, 0xC1};
    EXPECT_EQ(0, std::memcmp(message->Data, bus, 8));
}

// What the writer writes the parser reads back as it was, bare or in a TAG block.
TEST(MxpgnSentence, WriterWritesWhatTheParserReads)
{
    const MxpgnFrame frames[] = {
        {2, 0x1F801, 1, 8, {0x43, 0xE3, 0x5D, 0x0C, 0xC4, 0x8A, 0x30, 0xC1}},
        {6, 0xEA05, 3, 3, {0x00, 0xEE, 0x00}},
        {7, 0x3FFFF, 255, 0, {}},
    };
    for (const MxpgnFrame& frame : frames) {
        const std::string sentence = MxpgnSentence(frame);
        ASSERT_TRUE(sentence.ends_with("\r\n"));
        const std::string_view line(sentence.data(), sentence.size() - 1);
        EXPECT_EQ(ParseMxpgnLine(line), frame) << sentence;
        const std::string tagged = InTagBlock("s:MX01,c:1418812345", sentence);
        EXPECT_EQ(ParseMxpgnLine(std::string_view(tagged).substr(0, tagged.size() - 1)), frame) << tagged;
    }
    EXPECT_EQ(MxpgnSentence(*ParseMxpgnLine(PositionRapid)), std::string(PositionRapid) + "\r\n");
}

TEST(MxpgnInterface, NamesAMiniPlexOnlyWithItsPort)
{
    EXPECT_EQ(ParseMxpgnInterface("tcp://192.168.4.1:10110")->port, 10110);
    EXPECT_EQ(ParseMxpgnInterface("udp://:10110")->transport, YdRawInterface::Transport::Udp);
    EXPECT_EQ(ParseMxpgnInterface("/dev/ttyUSB0@460800")->device, "/dev/ttyUSB0@460800");
    EXPECT_FALSE(ParseMxpgnInterface("tcp://192.168.4.1"));
    EXPECT_FALSE(ParseMxpgnInterface("udp://192.168.4.1"));
    EXPECT_FALSE(ParseMxpgnInterface("miniplex"));
}

}  // namespace
