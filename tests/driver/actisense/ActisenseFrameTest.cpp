// The gateway's binary protocol: a real capture read whole and in pieces, frames written and read
// back with every byte that needs its DLE doubled, and each malformed frame let go at no cost to
// the frames around it; the NGX-1's messages (0xD0) and frames (0x95), from the examples of
// Actisense's own documents.
#include "ActisenseFrame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One frame as the reader handed it on, with its own copy of the data; the defaulted comparison
// lets whole lists of frames be compared in one EXPECT_EQ.
struct Read {
    uint8_t command;
    Bytes data;
    bool operator==(const Read&) const = default;
};

// Feeds the bytes to the reader in pieces of `piece` bytes, the last one possibly shorter (19
// bytes at 7 give 7, 7 and 5). The reader keeps its state between calls, so a frame split across
// pieces still reads. Its refusal count also carries over for the caller to check. A piece of 0 on
// non-empty bytes would never advance.
std::vector<Read> ReadAll(ActisenseReader& reader, const Bytes& bytes, size_t piece)
{
    std::vector<Read> frames;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t count = std::min(piece, bytes.size() - at);
        reader.Take(std::span(bytes.data() + at, count), [&](const ActisenseFrame& frame) {
            frames.push_back({frame.command, Bytes(frame.data.begin(), frame.data.end())});
        });
    }
    return frames;
}

// Copies the written frame into a vector so that tests can compare, edit and join frames.
Bytes Composed(uint8_t command, const Bytes& data)
{
    const ActisenseFrameBytes frame = ComposeActisenseFrame(command, data);
    return Bytes(frame.View().begin(), frame.View().end());
}

// Concatenates the parts in the order given.
Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A heading message of the capture's autopilot, as the gateway sends it.
const Bytes Heading = {0x02, 0x12, 0xF1, 0x01, 0xFF, 0xCC, 0xB1, 0x5D, 0x0A, 0x00, 0x08,
                       0xFF, 0x4B, 0xED, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD};

// The same capture must give the same frames whether it arrives in one call or one byte per call.
// Only 0x93 messages and gateway answers are counted; every answer must be a system status that
// reports no loss.
TEST(ActisenseReader, ReadsTheRealCaptureWholeAndInPieces)
{
    // The directory comes from the VEILLE_BUS_SAMPLES macro, joined to the file name by
    // string-literal concatenation.
    std::ifstream file(VEILLE_BUS_SAMPLES "/ydnu-02-raymarine-ev1.dle", std::ios::binary);
    ASSERT_TRUE(file.is_open());
    const Bytes capture{std::istreambuf_iterator<char>(file), {}};
    ActisenseReader whole;
    const std::vector<Read> frames = ReadAll(whole, capture, capture.size());
    size_t messages = 0;
    size_t statuses = 0;
    for (const Read& frame : frames) {
        if (frame.command == N2kReceivedCommand) {
            ASSERT_TRUE(ParseReceivedN2k(frame.data).has_value());
            ++messages;
        } else if (frame.command == GatewayAnswerCommand) {
            const std::optional<GatewayAnswer> status = ParseGatewayAnswer(frame.data);
            ASSERT_TRUE(status && status->number == SystemStatusNumber);
            EXPECT_EQ(SystemStatusReportsLoss(status->data), std::optional(false));
            ++statuses;
        }
    }
    // Its last message is cut off by the end of the capture.
    EXPECT_EQ(messages, 23535u);
    EXPECT_EQ(statuses, 260u);
    // The cut-off last message is not counted as refused: a frame still open when the bytes end is
    // expected to be held, not let go.
    EXPECT_EQ(whole.Refused(), 0u);
    ActisenseReader bytewise;
    EXPECT_EQ(ReadAll(bytewise, capture, 1), frames);
}

TEST(ActisenseReader, WritesAndReadsBackEveryByteThatMustBeDoubled)
{
    // 16 data bytes: the length is DLE itself, and so are data bytes; the checksum of this one
    // is 0x10 as well.
    Bytes data(16, 0x10);
    data[0] = 0x02;
    data[1] = 0x03;
    // The checksum makes command, length, data and checksum sum to zero modulo 256. The sum starts
    // at 0x93 + 16 = 0xA3, and the first 15 data bytes bring it to 0x78. data[15] = -(0x78 + 0x10)
    // = 0x78, which leaves -(0x78 + 0x78) = 0x10 for the checksum.
    uint8_t sum = 0x93 + 16;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    data[15] = static_cast<uint8_t>(-(sum + 0x10));
    const Bytes sent = Composed(N2kReceivedCommand, data);
    // The length byte 16 is DLE itself, so it is sent as 0x10 0x10 at indexes 3 and 4.
    EXPECT_EQ(sent[4], 0x10);
    // The last four bytes are the doubled checksum and then DLE ETX.
    EXPECT_EQ(sent[sent.size() - 4], 0x10) << "the checksum, doubled";
    EXPECT_EQ(sent[sent.size() - 3], 0x10);
    ActisenseReader reader;
    // Read one byte at a time, so each doubled DLE is split across two Take calls.
    EXPECT_EQ(ReadAll(reader, sent, 1), (std::vector<Read>{{N2kReceivedCommand, data}}));
    const Bytes empty = Composed(GatewayCommand, {});
    // The sum rule holds here with no data: 0xA1 + 0x00 + 0x5F = 0x100.
    EXPECT_EQ(empty, (Bytes{0x10, 0x02, 0xA1, 0x00, 0x5F, 0x10, 0x03}));
    EXPECT_EQ(Composed(GatewayCommand, Bytes{0x11, 0x02, 0x00}),
              (Bytes{0x10, 0x02, 0xA1, 0x03, 0x11, 0x02, 0x00, 0x49, 0x10, 0x03}))
        << "receive all, as the gateway's own software sends it";
    // No command is DLE, but the reader takes a doubled one as such: the writer doubles it too.
    EXPECT_EQ(ReadAll(reader, Composed(0x10, {}), 1), (std::vector<Read>{{0x10, {}}}));
}

// A bad input and the words printed when a check on it fails.
struct Malformed {
    const char* what;
    Bytes bytes;
};

// Each bad case sits between two good frames and is read in pieces of 7. Exactly the two good
// frames must come out, with exactly one refusal.
TEST(ActisenseReader, AMalformedFrameIsLetGoAndTheNextOneRead)
{
    const Bytes good = Composed(N2kReceivedCommand, Heading);
    Bytes badSum = good;
    // Byte 6 is Heading[2] (0xF1). Flipping its low bit breaks only the checksum, because no byte
    // of Heading is DLE.
    badSum[6] ^= 0x01;
    Bytes longer = good;
    // The length byte goes up by one and the checksum down by one, so the sum still holds and only
    // the length disagrees with the data (19 against 20).
    longer[3] = static_cast<uint8_t>(Heading.size() + 1);
    longer[longer.size() - 3] = static_cast<uint8_t>(longer[longer.size() - 3] - 1);
    Bytes shorter = good;
    shorter[3] = static_cast<uint8_t>(Heading.size() - 1);
    shorter[shorter.size() - 3] = static_cast<uint8_t>(shorter[shorter.size() - 3] + 1);
    Bytes badEscape = good;
    // DLE followed by 0x05 is put inside the data.
    badEscape.insert(badEscape.begin() + 8, {0x10, 0x05});
    // The frame has no DLE ETX, so nothing but the next good frame's DLE STX ends it.
    const Bytes endless = Joined({{0x10, 0x02, 0x93}, Bytes(1000, 0x55)});
    // The first 9 bytes of a frame, cut off by the start of the next one.
    const Bytes cutShort = Bytes(good.begin(), good.begin() + 9);
    const Malformed cases[] = {
        {"a checksum that does not hold", badSum},
        {"a length byte above the data", longer},
        {"a length byte below the data", shorter},
        {"DLE before a byte it cannot escape", badEscape},
        {"a frame without end", endless},
        {"a frame cut short by the next", cutShort},
        {"no command, length or checksum", {0x10, 0x02, 0x10, 0x03}},
    };
    for (const Malformed& bad : cases) {
        ActisenseReader reader;
        const std::vector<Read> frames = ReadAll(reader, Joined({good, bad.bytes, good}), 7);
        EXPECT_EQ(frames, (std::vector<Read>{{0x93, Heading}, {0x93, Heading}})) << bad.what;
        EXPECT_EQ(reader.Refused(), 1u) << bad.what;
    }
    ActisenseReader reader;
    // The prefix holds stray bytes, a stray DLE ETX, an escaped DLE, and a DLE STX that the good
    // frame's own DLE STX follows at once. Only the good frame is expected.
    EXPECT_EQ(ReadAll(reader, Joined({{0x00, 0x03, 0x10, 0x03, 0x10, 0x10, 0x02}, good}), 3).size(), 1u)
        << "bytes outside a frame, an escaped DLE among them";
}

TEST(ActisenseMessages, ReadsAReceivedMessageAndRefusesWhatIsNotOne)
{
    // Layout traced from Heading: priority 0x02 is at [0] and the PGN is at [1..3] little-endian
    // (12 F1 01 gives 0x01F112 = 127250). Destination FF is at [4], source CC at [5], and the
    // milliseconds B1 5D 0A 00 at [6..9]. The payload length 8 is at [10], and the payload starts
    // at [11].
    const std::optional<ReceivedN2k> heading = ParseReceivedN2k(Heading);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->priority, 2);
    EXPECT_EQ(heading->pgn, 127250u);
    EXPECT_EQ(heading->destination, 0xFF);
    EXPECT_EQ(heading->source, 0xCC);
    EXPECT_EQ(heading->milliseconds, 0x000A5DB1u);
    EXPECT_EQ(Bytes(heading->payload.begin(), heading->payload.end()), Bytes(Heading.begin() + 11, Heading.end()));

    // Room for the 11-byte header and the largest payload.
    std::array<uint8_t, 11 + MaxActisensePayload> written{};
    const size_t size = WriteReceivedN2k(*heading, written);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + size), Heading);

    auto changed = [](size_t at, uint8_t value) {
        Bytes data = Heading;
        data[at] = value;
        return data;
    };
    // Payload length 224 with 224 bytes behind it: length and data agree, so only the payload
    // limit can refuse it.
    Bytes tooLong = Heading;
    tooLong.resize(11 + 224, 0);
    tooLong[10] = 224;
    const Malformed cases[] = {
        {"shorter than its header", Bytes(Heading.begin(), Heading.begin() + 10)},
        {"a payload length above the data", changed(10, 9)},
        {"a payload length below the data", changed(10, 7)},
        {"a priority above 7", changed(0, 8)},
        {"a PGN beyond 18 bits", changed(3, 0x04)},
        {"a payload beyond a fast packet's", tooLong},
    };
    for (const Malformed& bad : cases)
        EXPECT_FALSE(ParseReceivedN2k(bad.bytes)) << bad.what;
}

TEST(ActisenseMessages, TheSystemStatusTellsOfLostMessages)
{
    // The capture's: two channels, two buffers, nothing lost.
    const Bytes quiet = {0x02, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
                         0x30, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(SystemStatusReportsLoss(quiet), std::optional(false));
    Bytes dropped = quiet;
    // Index 10 is the byte the test names as the second channel's dropped count.
    dropped[1 + 6 + 3] = 4;
    EXPECT_EQ(SystemStatusReportsLoss(dropped), std::optional(true)) << "dropped by the second channel";
    Bytes deleted = quiet;
    // Index 19 is the byte the test names as the second buffer's deleted count.
    deleted[14 + 4 + 1] = 1;
    EXPECT_EQ(SystemStatusReportsLoss(deleted), std::optional(true)) << "deleted from the second buffer";
    // A report too short, or empty, gives no answer at all rather than false.
    EXPECT_FALSE(SystemStatusReportsLoss(Bytes(quiet.begin(), quiet.begin() + 16))) << "cut short";
    EXPECT_FALSE(SystemStatusReportsLoss({}));

    const Bytes refused = {0x11, 0x01, 0x0E, 0x00, 0x8C, 0x0F, 0x03, 0x00, 0x8F, 0xFB, 0xFF, 0xFF};
    const std::optional<GatewayAnswer> answer = ParseGatewayAnswer(refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->number, OperatingModeNumber);
    // The serial is read from bytes 8C 0F 03 00 at [4..7], little-endian.
    EXPECT_EQ(answer->serial, 0x00030F8Cu);
    // Bytes 8F FB FF FF at [8..11] are read as a signed little-endian 0xFFFFFB8F, which is -1137.
    EXPECT_EQ(answer->error, -1137);
    EXPECT_TRUE(answer->data.empty());
    // One byte short of the 12 shown, the answer is refused.
    EXPECT_FALSE(ParseGatewayAnswer(Bytes(refused.begin(), refused.begin() + 11)));
}

// The BST-95 example of Actisense's document, as it is sent: PGN 129026 from source 48,
// priority 2, data page 1, its data's 0x10 doubled, checksum 0xBF.
const Bytes DocumentedCanFrame = {0x10, 0x02, 0x95, 0x0E, 0x01, 0x20, 0x30, 0x02, 0xF8, 0x09, 0xFF, 0xFC,
                                  0x37, 0x0A, 0x00, 0x10, 0x10, 0xFF, 0xFF, 0xBF, 0x10, 0x03};

TEST(ActisenseCanFrames, ReadsTheDocumentedFrameWithItsIdentifierAsGivenAndRefusesWhatIsNotOne)
{
    ActisenseReader reader;
    const std::vector<Read> frames = ReadAll(reader, DocumentedCanFrame, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, CanFrameCommand);
    const std::optional<CanMsg> frame = ParseCanFrame(frames[0].data);
    ASSERT_TRUE(frame);
    // The identifier is built as 2 << 26 | 0x1F802 << 8 | 0x30. In the frame, the byte 0x09 after
    // the PGN bytes 02 F8 is priority 2 << 2 with data page 1.
    EXPECT_EQ(frame->Id, 0x09F80230u) << "priority 2, PGN 0x1F802, source 0x30";
    EXPECT_EQ(frame->MsgType, MsgTypeExtended);
    EXPECT_EQ(Bytes(frame->Data, frame->Data + frame->Len), (Bytes{0xFF, 0xFC, 0x37, 0x0A, 0x00, 0x10, 0xFF, 0xFF}));

    // Written again from the frame, at the same clock: the same bytes.
    std::array<uint8_t, MaxCanFrameData> data{};
    // The clock 0x2001 appears little-endian as the first two data bytes, 01 20, so writing again
    // gives the same bytes.
    const size_t size = WriteCanFrame(frame->Id, std::span(frame->Data, frame->Len), 0x2001, data);
    EXPECT_EQ(Composed(CanFrameCommand, Bytes(data.begin(), data.begin() + size)), DocumentedCanFrame);
    // An addressed frame keeps its destination; no data is a frame too.
    const size_t request = WriteCanFrame(0x18EA2301, {}, 7, data);
    const std::optional<CanMsg> empty = ParseCanFrame(std::span(data.data(), request));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Id, 0x18EA2301u);
    EXPECT_EQ(empty->Len, 0);

    const Bytes nine(CanFrameHeader + 9, 0x00);
    EXPECT_FALSE(ParseCanFrame(nine)) << "more than 8 data bytes";
    EXPECT_FALSE(ParseCanFrame(Bytes(CanFrameHeader - 1, 0x00))) << "shorter than its header";
}

// The BST-D0 examples of Actisense's document: the GNSS position (PGN 129029, priority 2, with its
// data page 1, which the document's example leaves out of its byte), an ISO request to address 0x1F
// (PGN 59904, priority 6).
TEST(ActisenseBusMessages, ReadsTheDocumentedMessagesAndTheirLongLengthWhole)
{
    // Destination FF and source 03, then PGN bytes 05 F8 and 0x09 (priority 2 << 2, data page 1).
    // The milliseconds 10 27 00 00 follow (0x2710), then three payload bytes.
    const Bytes position = {0xFF, 0x03, 0x05, 0xF8, 0x09, 0x01, 0x10, 0x27, 0x00, 0x00, 0x0A, 0x0B, 0x0C};
    // The byte after the source, 0x1F, is the destination of PGN 0xEA00. The next byte, 0x18, is
    // priority 6 << 2 with data page 0.
    const Bytes request = {0x1F, 0x03, 0x1F, 0xEA, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEE, 0x00};
    // 10 header bytes and 1 785 payload bytes: a length of 0x0708, whose data bytes of 0x10 are
    // doubled too.
    Bytes longest = {0xFF, 0x03, 0x00, 0xED, 0x1D, 0x02, 0x00, 0x00, 0x00, 0x00};
    longest.resize(MaxActisenseData, 0x10);
    const Bytes sent = Joined({Composed(N2kMessageCommand, position), Composed(N2kMessageCommand, request),
                               Composed(N2kMessageCommand, longest)});
    // The two-byte length is little-endian: 16 = 0x0010, whose low byte is DLE and so doubled.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 7), (Bytes{0x10, 0x02, 0xD0, 0x10, 0x10, 0x00, 0xFF}))
        << "the length counts command, length and header: 13 + 3 payload bytes, 0x10 doubled";
    ActisenseReader reader;
    // Pieces of 5 split the two-byte length and the doubled DLEs across calls.
    const std::vector<Read> frames = ReadAll(reader, sent, 5);
    ASSERT_EQ(frames, (std::vector<Read>{{N2kMessageCommand, position}, {N2kMessageCommand, request},
                                         {N2kMessageCommand, longest}}));
    EXPECT_EQ(reader.Refused(), 0u);

    const std::optional<BusMessage> gnss = ParseBusMessage(position);
    ASSERT_TRUE(gnss);
    EXPECT_EQ(gnss->pgn, 129029u);
    EXPECT_EQ(gnss->priority, 2);
    EXPECT_EQ(gnss->source, 0x03);
    EXPECT_EQ(gnss->milliseconds, 0x2710u);
    EXPECT_EQ(FastPacketSequence(*gnss), 0);
    EXPECT_EQ(Bytes(gnss->payload.begin(), gnss->payload.end()), (Bytes{0x0A, 0x0B, 0x0C}));
    const std::optional<BusMessage> iso = ParseBusMessage(request);
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->pgn, 59904u) << "an addressed PGN's low byte is its destination, not the PGN's";
    EXPECT_EQ(iso->priority, 6);
    EXPECT_EQ(iso->destination, 0x1F);
    const std::optional<BusMessage> transport = ParseBusMessage(longest);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->pgn, 0x1ED00u) << "data page 1, from the priority byte's low bits";
    EXPECT_EQ(transport->payload.size(), MaxN2kPayload);

    // Written again: the same data.
    std::array<uint8_t, MaxActisenseData> written{};
    // Writing the parsed messages again must give the exact original data.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + WriteBusMessage(*iso, written)), request);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + WriteBusMessage(*gnss, written)), position);

    EXPECT_FALSE(ParseBusMessage(Bytes(position.begin(), position.begin() + 9))) << "shorter than its header";
    Bytes tooLong = longest;
    // One byte more than the largest message is refused.
    tooLong.push_back(0);
    EXPECT_FALSE(ParseBusMessage(tooLong)) << "a payload beyond the transport protocol's";
}

TEST(ActisenseBusMessages, AMessageWhoseLongLengthDisagreesIsLetGo)
{
    const Bytes good = Composed(N2kMessageCommand, Bytes(N2kMessageHeader + 3, 0x01));
    Bytes longer = good;
    longer[3] = static_cast<uint8_t>(longer[3] + 1);
    longer[longer.size() - 3] = static_cast<uint8_t>(longer[longer.size() - 3] - 1);
    Bytes highByte = good;
    highByte[4] = 0x01;
    highByte[highByte.size() - 3] = static_cast<uint8_t>(highByte[highByte.size() - 3] - 1);
    // Each case sits between two good messages. Exactly two frames and one refusal must come out.
    const Malformed cases[] = {
        {"a length above the frame", longer},
        {"a length 256 bytes above the frame", highByte},
        {"command and a length byte only", Joined({{0x10, 0x02, 0xD0, 0x03}, {0x2D, 0x10, 0x03}})},
        {"a frame longer than the longest message", Joined({{0x10, 0x02, 0xD0}, Bytes(MaxActisenseFrameBody, 0x55),
                                                            {0x10, 0x03}})},
    };
    for (const Malformed& bad : cases) {
        ActisenseReader reader;
        const std::vector<Read> frames = ReadAll(reader, Joined({good, bad.bytes, good}), 7);
        EXPECT_EQ(frames.size(), 2u) << bad.what;
        EXPECT_EQ(reader.Refused(), 1u) << bad.what;
    }
}

}  // namespace
