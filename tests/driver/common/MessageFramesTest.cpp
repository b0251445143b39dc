// A gateway's whole messages back into the frames the bus carried: the identifier of each kind of
// PGN, one frame, fast-packet frames, the transport protocol's broadcast, each identifier's own
// sequence, and what is not a message.
#include "FrameTexts.h"
#include "MessageFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

// Holds the vector's data pointer and size, so `payload` has to outlive every Split of the
// returned message.
N2kMessage Message(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination, const std::vector<uint8_t>& payload)
{
    return {priority, pgn, source, destination, payload.data(), payload.size()};
}

// 0, 1, 2 ... as many bytes as asked.
std::vector<uint8_t> Counting(size_t length)
{
    std::vector<uint8_t> bytes(length);
    // Distinct bytes make any byte that is moved, dropped or doubled show. Being uint8_t, they
    // wrap past 255, so a length of 300 ends with ..., 255, 0, ..., 43.
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

// One parameterized case. `payload` is hex text turned into bytes by Bytes, and `frames` holds the
// expected frames in FrameTexts' form, the identifier in hex then '#' and the data in hex.
struct Case {
    const char* what;
    uint8_t priority;
    uint32_t pgn;
    uint8_t source;
    uint8_t destination;
    const char* payload;
    std::vector<std::string> frames;
};

// Lets gtest name a failing case by its `what` instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class OneMessage : public testing::TestWithParam<Case> {};

TEST_P(OneMessage, MakesTheFramesTheBusCarried)
{
    // Worked identifier for the first case: priority 2 << 26 is 0x08000000, PGN 127250 (0x1F112)
    // << 8 is 0x01F11200, and source 3 gives 0x09F11203.
    const Case& c = GetParam();
    const std::vector<uint8_t> payload = Bytes(c.payload);
    MessageFrames splitter;
    const std::span<const CanMsg> frames = splitter.Split(Message(c.priority, c.pgn, c.source, c.destination, payload));
    EXPECT_EQ(FrameTexts(frames), c.frames);
    // Every frame, whatever the message's kind, must be a 29-bit extended one.
    for (const CanMsg& frame : frames)
        EXPECT_EQ(frame.MsgType, MsgTypeExtended);
}

// Real messages from tests/data/n2k-samples (ikonvert.log, ydnu-02-raymarine-ev1.dle), and
// made-up ones where no capture has the case.
INSTANTIATE_TEST_SUITE_P(
    EachKind, OneMessage,
    testing::Values(
        Case{"heading, PDU2, one frame", 2, 127250, 3, 255, "D82DB40000000001", {"09F11203#D82DB40000000001"}},
        Case{"ISO request, PDU1 to device 1, three bytes", 6, 59904, 4, 1, "00EE00", {"18EA0104#00EE00"}},
        Case{"a destination given to a PDU2 PGN is not carried", 2, 127250, 3, 7, "D82DB40000000001",
             {"09F11203#D82DB40000000001"}},
        Case{"a PDU1 PGN's low byte is not carried", 6, 59905, 4, 1, "00EE00", {"18EA0104#00EE00"}},
        Case{"data page and extended data page", 6, 0x2F004, 9, 255, "0102", {"1AF00409#0102"}},
        Case{"no payload", 6, 59904, 4, 255, "", {"18EAFF04#"}},
        Case{"fast-packet PGN of eight bytes: two frames", 3, 126208, 204, 0, "0263FF0000040000",
             {"0DED00CC#00080263FF000004", "0DED00CC#010000FFFFFFFFFF"}},
        Case{"fast-packet PGN of three bytes: the first frame padded", 7, 126720, 204, 255, "3B9F05",
             {"1DEFFFCC#00033B9F05FFFFFF"}},
        Case{"proprietary fast-packet range", 7, 131071, 1, 255, "01", {"1DFFFF01#000101FFFFFFFFFF"}},
        Case{"nine bytes of a single-frame PGN: fast-packet", 6, 65359, 2, 255, "010203040506070809",
             {"18FF4F02#0009010203040506", "18FF4F02#01070809FFFFFFFF"}},
        Case{"heading control, 21 bytes: four frames", 2, 127237, 172, 255,
             "3CC21F270AFFFFFFFFFFFFFFFFFF7FFF7FFF7FFFFF",
             {"09F105AC#00153CC21F270AFF", "09F105AC#01FFFFFFFFFFFFFF", "09F105AC#02FF7FFF7FFF7FFF",
              "09F105AC#03FFFFFFFFFFFFFF"}}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Reassembled as a receiver does, `frames` must give `payload` back, and every byte past it 0xFF.
void ExpectFastPacket(std::span<const CanMsg> frames, const std::vector<uint8_t>& payload)
{
    // The first frame carries 6 bytes and each later one 7, so a length of at most 6, including 0,
    // is one frame. Past that it is 1 + ceil((n - 6) / 7): 21 bytes give 1 + 21/7 = 4 frames, and
    // 223 give 32.
    ASSERT_EQ(frames.size(), payload.size() <= 6 ? 1u : 1 + (payload.size() - 6 + 6) / 7);
    std::vector<uint8_t> joined;
    for (size_t n = 0; n < frames.size(); ++n) {
        ASSERT_EQ(frames[n].Len, 8);
        // The low five bits count the frames from 0 within one message; the top three bits are the
        // message's sequence, the same in all its frames.
        ASSERT_EQ(frames[n].Data[0] & 0x1F, n);
        ASSERT_EQ(frames[n].Data[0] >> 5, frames[0].Data[0] >> 5);
        // Frame 0 gives up its byte 1 to the length, so its payload starts at byte 2; later frames
        // start at byte 1.
        joined.insert(joined.end(), frames[n].Data + (n == 0 ? 2 : 1), frames[n].Data + 8);
    }
    // The length byte of frame 0 is the payload size alone, so it must fit in one byte, which 223
    // does.
    ASSERT_EQ(frames[0].Data[1], payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), joined.begin()));
    // Padding in the last frame must be 0xFF only.
    EXPECT_TRUE(std::all_of(joined.begin() + payload.size(), joined.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(FastPacket, EveryLengthUpTo223JoinsBackWithItsPaddingAndNoMore)
{
    MessageFrames splitter;
    // 223 is the largest fast packet: 6 + 31 * 7, with frame counters 0 to 31 filling the five
    // bits.
    for (size_t length = 0; length <= 223; ++length) {
        const std::vector<uint8_t> payload = Counting(length);
        const std::span<const CanMsg> frames = splitter.Split(Message(3, 129029, 2, 255, payload));
        SCOPED_TRACE(length);
        ExpectFastPacket(frames, payload);
        // 0x0DF80502 is priority 3 (0x0C000000) plus PGN 129029 (0x1F805) << 8 plus source 2.
        for (const CanMsg& frame : frames)
            EXPECT_EQ(frame.Id, 0x0DF80502u);
    }
}

TEST(FastPacket, TwoHundredTwentyThreeBytesOfASingleFramePgnAreThirtyTwoFrames)
{
    MessageFrames splitter;
    const std::vector<uint8_t> payload = Counting(223);
    const std::span<const CanMsg> frames = splitter.Split(Message(6, 65359, 2, 255, payload));
    ASSERT_EQ(frames.size(), 32u);
    // Frame 31 carries counter 0x1F, sequence 0 from the fresh splitter, and payload bytes 6 + 30
    // * 7 = 216 to 222, which are D8 to DE.
    EXPECT_EQ(FrameText(frames[31]), "18FF4F02#1FD8D9DADBDCDDDE");
    ExpectFastPacket(frames, payload);
}

// The TP.CM broadcast announce, then the TP.DT packets, all from the message's source to every
// device at priority 7; joined, the packets give the payload back, padded with 0xFF.
void ExpectTransport(std::span<const CanMsg> frames, uint32_t pgn, uint8_t source, const std::vector<uint8_t>& payload)
{
    // Seven payload bytes per TP.DT packet, rounded up: 224 bytes give 32 packets, and 1785 give
    // 255, the most the one-byte count holds.
    const size_t packets = (payload.size() + 6) / 7;
    ASSERT_EQ(frames.size(), 1 + packets);
    char announce[32];
    // The announce goes from the source at priority 7 to address FF. It holds control byte 0x20,
    // the size low byte first, the packet count, FF, then the PGN in three bytes, low first.
    std::snprintf(announce, sizeof announce, "1CECFF%02X#20%02X%02X%02XFF%02X%02X%02X", source,
                  static_cast<unsigned>(payload.size() & 0xFF), static_cast<unsigned>(payload.size() >> 8),
                  static_cast<unsigned>(packets), pgn & 0xFF, (pgn >> 8) & 0xFF, pgn >> 16);
    EXPECT_EQ(FrameText(frames[0]), announce);
    std::vector<uint8_t> joined;
    for (size_t n = 1; n < frames.size(); ++n) {
        // Each TP.DT packet goes at priority 7 from the source to FF.
        ASSERT_EQ(frames[n].Id, 0x1CEBFF00u | source);
        ASSERT_EQ(frames[n].Len, 8);
        // Packet numbers start at 1, not 0.
        ASSERT_EQ(frames[n].Data[0], n);
        joined.insert(joined.end(), frames[n].Data + 1, frames[n].Data + 8);
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), joined.begin()));
    EXPECT_TRUE(std::all_of(joined.begin() + payload.size(), joined.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(Transport, LongerThanAFastPacketIsTheBroadcastAnnounceAndItsPackets)
{
    MessageFrames splitter;
    // 224 is one byte past the largest fast packet; 1785 fills 255 packets exactly.
    for (size_t length : {224, 225, 230, 500, 1784, 1785}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> payload = Counting(length);
        ExpectTransport(splitter.Split(Message(6, 126996, 35, 255, payload)), 126996, 35, payload);
    }
    // 255 packets plus the announce make 256 frames.
    EXPECT_EQ(splitter.Split(Message(6, 126996, 35, 255, Counting(1785))).size(), 256u);
}

TEST(Transport, APdu1MessageNamesItsPgnAndGoesToEveryDevice)
{
    MessageFrames splitter;
    const std::vector<uint8_t> payload = Counting(300);
    // Though addressed to device 17, the expected announce and packets still go to FF.
    ExpectTransport(splitter.Split(Message(3, 126208, 204, 17, payload)), 126208, 204, payload);
}

// The sequence of the first fast-packet frame of each message that `splitter` makes.
uint8_t SequenceOf(MessageFrames& splitter, uint32_t pgn, uint8_t source)
{
    const std::vector<uint8_t> payload = Counting(20);
    const std::span<const CanMsg> frames = splitter.Split(Message(3, pgn, source, 255, payload));
    EXPECT_GT(frames.size(), 1u);
    // 0xFF is no three-bit sequence, so an empty result cannot pass as a sequence of 0.
    return frames.empty() ? 0xFF : frames[0].Data[0] >> 5;
}

TEST(Sequence, CountsEachIdentifierOnItsOwnAndWrapsAfterSeven)
{
    MessageFrames splitter;
    std::vector<int> a;
    std::vector<int> b;
    // Source 3 is counted at k = 0, 3, 6 and 9 among ten counts of source 2, so a shared counter
    // would show in either list.
    for (int k = 0; k < 10; ++k) {
        a.push_back(SequenceOf(splitter, 129029, 2));
        if (k % 3 == 0)
            b.push_back(SequenceOf(splitter, 129029, 3));
    }
    EXPECT_EQ(a, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
    EXPECT_EQ(b, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Sequence, SingleFramesAndTransportLeaveTheCountAlone)
{
    MessageFrames splitter;
    // The first fast packet from this identifier takes sequence 0. The 8-byte single frame and the
    // 400-byte transport that follow must not move it, so the next fast packet takes 1.
    EXPECT_EQ(SequenceOf(splitter, 65359, 2), 0);
    const std::vector<uint8_t> eight = Counting(8);
    const std::vector<uint8_t> long_ = Counting(400);
    splitter.Split(Message(3, 65359, 2, 255, eight));
    splitter.Split(Message(3, 65359, 2, 255, long_));
    EXPECT_EQ(SequenceOf(splitter, 65359, 2), 1);
}

TEST(Sequence, PastTheTableTheIdentifierCountedLongestAgoStartsAgainAndTheOthersKeepCounting)
{
    MessageFrames splitter;
    constexpr size_t Held = MessageFrames::CountedIdentifiers;
    for (size_t source = 0; source < Held; ++source)
        EXPECT_EQ(SequenceOf(splitter, 129029, static_cast<uint8_t>(source)), 0);
    // The table is full, so source Held takes the place of source 0, the one counted longest ago,
    // and starts at 0.
    EXPECT_EQ(SequenceOf(splitter, 129029, Held), 0) << "one identifier more";
    for (size_t source = 1; source < Held; ++source)
        EXPECT_EQ(SequenceOf(splitter, 129029, static_cast<uint8_t>(source)), 1) << source;
    EXPECT_EQ(SequenceOf(splitter, 129029, Held), 1);
    // Source 0 has lost its count and starts again at 0.
    EXPECT_EQ(SequenceOf(splitter, 129029, 0), 0) << "the first, whose place was given up";
}

TEST(Sequence, TheBusiestIdentifierKeepsItsCountWhileNewOnesComeAndGo)
{
    MessageFrames splitter;
    constexpr size_t Held = MessageFrames::CountedIdentifiers;
    // The heading's source counted first, three times so that a count started again shows, then
    // more new sources than the table holds, one heading between each: the heading's sequence
    // never starts again.
    for (size_t heading = 0; heading < 3; ++heading)
        EXPECT_EQ(SequenceOf(splitter, 129029, 0), heading);
    // The heading's source has already counted 0, 1 and 2. Being counted between each new source
    // keeps it the most recent, so the new sources push out one another instead. After `other` new
    // ones it is at (other + 2) % 8, so 3 after the first.
    for (size_t other = 1; other <= 3 * Held; ++other) {
        SequenceOf(splitter, 129029, static_cast<uint8_t>(other));
        ASSERT_EQ(SequenceOf(splitter, 129029, 0), (other + 2) % 8) << "after " << other << " others";
    }
}

TEST(NotAMessage, APriorityAbove7APgnBeyond18BitsOrAPayloadBeyond1785MakeNoFrame)
{
    MessageFrames splitter;
    const std::vector<uint8_t> eight = Counting(8);
    const std::vector<uint8_t> tooLong = Counting(1786);
    // Priority takes three bits, so 8 and 255 do not fit; 0x40000 is the first PGN beyond 18 bits;
    // 1786 is one past 255 packets of 7 bytes.
    EXPECT_TRUE(splitter.Split(Message(8, 127250, 3, 255, eight)).empty());
    EXPECT_TRUE(splitter.Split(Message(255, 127250, 3, 255, eight)).empty());
    EXPECT_TRUE(splitter.Split(Message(2, 0x40000, 3, 255, eight)).empty());
    EXPECT_TRUE(splitter.Split(Message(2, 0xFFFFFFFF, 3, 255, eight)).empty());
    EXPECT_TRUE(splitter.Split(Message(2, 126996, 3, 255, tooLong)).empty());
    EXPECT_FALSE(MessageIdentifier(Message(8, 127250, 3, 255, eight)));
    EXPECT_FALSE(MessageIdentifier(Message(2, 0x40000, 3, 255, eight)));
    // The largest fields give 7 << 26 plus 0x3FFFF << 8 plus 3, which is 0x1FFFFF03, inside 29
    // bits.
    EXPECT_EQ(MessageIdentifier(Message(7, 0x3FFFF, 3, 255, eight)), 0x1FFFFF03u);
    EXPECT_EQ(SequenceOf(splitter, 126996, 3), 0) << "a message refused counted nothing";
}

TEST(FastPacketPgns, CanboatsListAndTheProprietaryRanges)
{
    // 126720 and 130816 to 131071 sit among the proprietary ranges; the list below holds the
    // values just outside them: 130815, 131072, and the single-frame PGNs.
    for (uint32_t pgn : {126208u, 126464u, 126720u, 126996u, 129029u, 129540u, 129810u, 130816u, 131000u, 131071u})
        EXPECT_TRUE(IsFastPacketPgn(pgn)) << pgn;
    for (uint32_t pgn : {0u, 59904u, 60928u, 65359u, 126992u, 127250u, 130815u, 131072u, 0x3FFFFu})
        EXPECT_FALSE(IsFastPacketPgn(pgn)) << pgn;
}

}  // namespace
