// SeaSmart.Net's $PCDIN sentence: canboatjs's example and every form a gateway may give it read,
// every other line refused whole, the writer's sentences read back, and the identifiers a
// message without priority or destination has.
#include "MessageFrames.h"
#include "Nmea0183.h"
#include "PcdinSentence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// '$', the body, its checksum and CR.
std::string Sentence(const std::string& body)
{
    // Nmea0183Sentence ends the sentence with CR LF; dropping the last character keeps the CR,
    // which is how a line looks once the reader has split the stream at LF.
    const std::string written = Nmea0183Sentence(body);
    return written.substr(0, written.size() - 1);  // the LF is the line's end
}

Bytes PayloadOf(const PcdinMessage& message)
{
    // Only the first `length` bytes are copied, so whatever the payload buffer holds past the
    // message's length never enters a comparison.
    return Bytes(message.payload.begin(), message.payload.begin() + message.length);
}

// A line that must parse, with the PGN, source and payload it must yield; `what` names the case
// when an expectation fails.
struct Good {
    const char* what;
    std::string line;
    uint32_t pgn;
    uint8_t source;
    Bytes payload;
};

TEST(PcdinSentence, ReadsEachFormAGatewayGivesIt)
{
    // Twice MaxN2kPayload digits of 'A' give exactly MaxN2kPayload bytes of 0xAA, the largest
    // payload the parser accepts.
    const std::string longest = "PCDIN,01F014,00000000,23," + std::string(2 * MaxN2kPayload, 'A');
    const Good cases[] = {
        {"canboatjs's example", "$PCDIN,01F119,00000000,0F,2AAF00D1067414FF*59", 0x1F119, 0x0F,
         {0x2A, 0xAF, 0x00, 0xD1, 0x06, 0x74, 0x14, 0xFF}},
        {"with its CR", "$PCDIN,01F119,00000000,0F,2AAF00D1067414FF*59\r", 0x1F119, 0x0F,
         {0x2A, 0xAF, 0x00, 0xD1, 0x06, 0x74, 0x14, 0xFF}},
        {"lower case, a time of base 32", Sentence("PCDIN,01f801,0av31q2h,a0,c1308ac4"), 0x1F801, 0xA0,
         {0xC1, 0x30, 0x8A, 0xC4}},
        {"no payload, a short time", Sentence("PCDIN,00EA00,5,01,"), 0xEA00, 0x01, {}},
        {"in a TAG block", InTagBlock("s:YD0001,c:1418812345", Sentence("PCDIN,01F119,00000000,0F,2AAF")), 0x1F119,
         0x0F, {0x2A, 0xAF}},
        {"the transport protocol's longest payload", Sentence(longest), 0x1F014, 0x23, Bytes(MaxN2kPayload, 0xAA)},
    };
    for (const Good& good : cases) {
        PcdinMessage message;
        ASSERT_TRUE(ParsePcdinLine(good.line, message)) << good.what;
        EXPECT_EQ(message.pgn, good.pgn) << good.what;
        EXPECT_EQ(message.source, good.source) << good.what;
        EXPECT_EQ(PayloadOf(message), good.payload) << good.what;
    }
    // The longest sentence, with 256 characters more in front of it, must still fit within the
    // reader's cut of MaxPcdinLineLength + 1.
    EXPECT_LE(Sentence(longest).size() + 256, MaxPcdinLineLength + 1) << "the longest, tagged, is within the cut";
}

TEST(PcdinSentence, RefusesEveryOtherLineWhole)
{
    const std::string good = Sentence("PCDIN,01F119,00000000,0F,2AAF00D1067414FF");
    std::string badSum = good;
    // The checksum's last digit sits at size - 2 because the line ends in CR; it becomes '0', or
    // '1' if it was already '0'. For "*59\r" the '9' becomes '0', so the sum is surely wrong while
    // every other field stays valid.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    const std::pair<const char*, std::string> cases[] = {
        {"a checksum that does not match", badSum},
        {"no checksum", "$PCDIN,01F119,00000000,0F,2AAF00D1067414FF"},
        {"a TAG block's checksum that does not match", "\\s:YD0001*00\\" + good},
        {"a PGN of five digits", Sentence("PCDIN,1F119,00000000,0F,2AAF")},
        {"a PGN beyond 18 bits", Sentence("PCDIN,04F119,00000000,0F,2AAF")},
        {"a PGN not hexadecimal", Sentence("PCDIN,01G119,00000000,0F,2AAF")},
        {"a time of nine digits", Sentence("PCDIN,01F119,000000000,0F,2AAF")},
        {"no time", Sentence("PCDIN,01F119,,0F,2AAF")},
        {"a time beyond base 32", Sentence("PCDIN,01F119,0000000W,0F,2AAF")},
        {"a source of one digit", Sentence("PCDIN,01F119,00000000,F,2AAF")},
        {"an odd count of data digits", Sentence("PCDIN,01F119,00000000,0F,2AA")},
        {"data not hexadecimal", Sentence("PCDIN,01F119,00000000,0F,2AXF")},
        {"a field more", Sentence("PCDIN,01F119,00000000,0F,2AAF,00")},
        {"a field less", Sentence("PCDIN,01F119,00000000,0F")},
        {"a payload beyond the transport protocol's",
         Sentence("PCDIN,01F014,00000000,23," + std::string(2 * MaxN2kPayload + 2, 'A'))},
        {"another sentence", Sentence("GPZDA,120000.00,17,12,2026,00,00")},
        {"a MiniPlex's", "$MXPGN,01F801,2801,C1308AC40C5DE343*19"},
        {"empty", ""},
    };
    // Each line must be refused whole, never read as a partial message; `what` says which case
    // failed.
    for (const auto& [what, line] : cases) {
        PcdinMessage message;
        EXPECT_FALSE(ParsePcdinLine(line, message)) << what;
    }
}

TEST(PcdinSentence, WhatTheWriterWritesReadsBack)
{
    // The payload includes 0x00, 0xFF and 0x0A, the LF byte, which the writer must give as the two
    // hex digits "0A" and not as a line break.
    const Bytes payload = {0x10, 0x00, 0xFF, 0x7F, 0x0A};
    const N2kMessage message{3, 0x1F119, 0x0F, 0xFF, payload.data(), payload.size()};
    const std::string written = PcdinSentence(message);
    // The writer gives a time of eight zeros, uppercase hex, a two-digit source and CR LF; the
    // priority 3 and destination 0xFF have no field in the sentence.
    EXPECT_EQ(written, "$PCDIN,01F119,00000000,0F,1000FF7F0A*59\r\n");
    PcdinMessage read;
    // Only the LF is dropped, as the line reader would drop it; the CR stays and must be accepted.
    ASSERT_TRUE(ParsePcdinLine(written.substr(0, written.size() - 1), read));
    EXPECT_EQ(read.pgn, message.pgn);
    EXPECT_EQ(read.source, message.source);
    EXPECT_EQ(PayloadOf(read), payload);
}

// Without a priority or a destination in the sentence: priority 0, and every device, also for an
// addressed PGN, whose low byte, if a gateway writes one there, is no part of it.
TEST(PcdinSentence, AMessageHasPriorityZeroAndGoesToEveryDevice)
{
    MessageFrames splitter;
    PcdinMessage message;
    // The PGN field 00EA23 carries 23 in its low byte, but the frame's identifier 0x00EAFF01 shows
    // priority 0, PGN EA00, destination FF and source 01, so that byte is discarded.
    ASSERT_TRUE(ParsePcdinLine(Sentence("PCDIN,00EA23,00000000,01,00EE00"), message));
    const std::span<const CanMsg> request = splitter.Split(message.AsN2kMessage());
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].Id, 0x00EAFF01u);
    ASSERT_TRUE(ParsePcdinLine(Sentence("PCDIN,01F119,00000000,0F,2AAF00D1067414FF"), message));
    // 0x01F1190F reads as priority 0, PGN 1F119 and source 0F.
    EXPECT_EQ(splitter.Split(message.AsN2kMessage())[0].Id, 0x01F1190Fu);
    // A fast packet carries 6 bytes in its first frame and 7 in each frame after that, so 43 bytes
    // need 6 + 6 × 7 = 48 bytes of room, which is 7 frames.
    ASSERT_TRUE(ParsePcdinLine(Sentence("PCDIN,01F805,00000000,03," + std::string(2 * 43, '5')), message));
    const std::span<const CanMsg> position = splitter.Split(message.AsN2kMessage());
    ASSERT_EQ(position.size(), 7u) << "a fast packet's frames";
    EXPECT_EQ(position[0].Id, 0x01F80503u);
}

}  // namespace
