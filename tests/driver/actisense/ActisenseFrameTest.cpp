// The gateway's binary protocol: a real capture read whole and in pieces, frames written and read
// back with every byte that needs its DLE doubled, and each malformed frame let go at no cost to
// the frames around it.
#include "ActisenseFrame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
    uint8_t command;
    Bytes data;
    bool operator==(const Read&) const = default;
};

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

Bytes Composed(uint8_t command, const Bytes& data)
{
    const ActisenseFrameBytes frame = ComposeActisenseFrame(command, data);
    return Bytes(frame.View().begin(), frame.View().end());
}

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

TEST(ActisenseReader, ReadsTheRealCaptureWholeAndInPieces)
{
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
    uint8_t sum = 0x93 + 16;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    data[15] = static_cast<uint8_t>(-(sum + 0x10));
    const Bytes sent = Composed(N2kReceivedCommand, data);
    EXPECT_EQ(sent[4], 0x10);
    EXPECT_EQ(sent[sent.size() - 4], 0x10) << "the checksum, doubled";
    EXPECT_EQ(sent[sent.size() - 3], 0x10);
    ActisenseReader reader;
    EXPECT_EQ(ReadAll(reader, sent, 1), (std::vector<Read>{{N2kReceivedCommand, data}}));
    const Bytes empty = Composed(GatewayCommand, {});
    EXPECT_EQ(empty, (Bytes{0x10, 0x02, 0xA1, 0x00, 0x5F, 0x10, 0x03}));
    EXPECT_EQ(Composed(GatewayCommand, Bytes{0x11, 0x02, 0x00}),
              (Bytes{0x10, 0x02, 0xA1, 0x03, 0x11, 0x02, 0x00, 0x49, 0x10, 0x03}))
        << "receive all, as the gateway's own software sends it";
    // No command is DLE, but the reader takes a doubled one as such: the writer doubles it too.
    EXPECT_EQ(ReadAll(reader, Composed(0x10, {}), 1), (std::vector<Read>{{0x10, {}}}));
}

struct Malformed {
    const char* what;
    Bytes bytes;
};

TEST(ActisenseReader, AMalformedFrameIsLetGoAndTheNextOneRead)
{
    const Bytes good = Composed(N2kReceivedCommand, Heading);
    Bytes badSum = good;
    badSum[6] ^= 0x01;
    Bytes longer = good;
    longer[3] = static_cast<uint8_t>(Heading.size() + 1);
    longer[longer.size() - 3] = static_cast<uint8_t>(longer[longer.size() - 3] - 1);
    Bytes shorter = good;
    shorter[3] = static_cast<uint8_t>(Heading.size() - 1);
    shorter[shorter.size() - 3] = static_cast<uint8_t>(shorter[shorter.size() - 3] + 1);
    Bytes badEscape = good;
    badEscape.insert(badEscape.begin() + 8, {0x10, 0x05});
    const Bytes endless = Joined({{0x10, 0x02, 0x93}, Bytes(1000, 0x55)});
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
    EXPECT_EQ(ReadAll(reader, Joined({{0x00, 0x03, 0x10, 0x03, 0x10, 0x10, 0x02}, good}), 3).size(), 1u)
        << "bytes outside a frame, an escaped DLE among them";
}

TEST(ActisenseMessages, ReadsAReceivedMessageAndRefusesWhatIsNotOne)
{
    const std::optional<ReceivedN2k> heading = ParseReceivedN2k(Heading);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->priority, 2);
    EXPECT_EQ(heading->pgn, 127250u);
    EXPECT_EQ(heading->destination, 0xFF);
    EXPECT_EQ(heading->source, 0xCC);
    EXPECT_EQ(heading->milliseconds, 0x000A5DB1u);
    EXPECT_EQ(Bytes(heading->payload.begin(), heading->payload.end()), Bytes(Heading.begin() + 11, Heading.end()));

    std::array<uint8_t, 11 + MaxActisensePayload> written{};
    const size_t size = WriteReceivedN2k(*heading, written);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + size), Heading);

    auto changed = [](size_t at, uint8_t value) {
        Bytes data = Heading;
        data[at] = value;
        return data;
    };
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
    dropped[1 + 6 + 3] = 4;
    EXPECT_EQ(SystemStatusReportsLoss(dropped), std::optional(true)) << "dropped by the second channel";
    Bytes deleted = quiet;
    deleted[14 + 4 + 1] = 1;
    EXPECT_EQ(SystemStatusReportsLoss(deleted), std::optional(true)) << "deleted from the second buffer";
    EXPECT_FALSE(SystemStatusReportsLoss(Bytes(quiet.begin(), quiet.begin() + 16))) << "cut short";
    EXPECT_FALSE(SystemStatusReportsLoss({}));

    const Bytes refused = {0x11, 0x01, 0x0E, 0x00, 0x8C, 0x0F, 0x03, 0x00, 0x8F, 0xFB, 0xFF, 0xFF};
    const std::optional<GatewayAnswer> answer = ParseGatewayAnswer(refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->number, OperatingModeNumber);
    EXPECT_EQ(answer->serial, 0x00030F8Cu);
    EXPECT_EQ(answer->error, -1137);
    EXPECT_TRUE(answer->data.empty());
    EXPECT_FALSE(ParseGatewayAnswer(Bytes(refused.begin(), refused.begin() + 11)));
}

}  // namespace
