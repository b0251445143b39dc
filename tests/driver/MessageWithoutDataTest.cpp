// Every message link reads a message without data as its gateway writes it, and shows it as the
// frames the bus carried for it: a CAN frame of no bytes, or for a fast-packet PGN the first
// frame that says a length of 0.
#include "ActisenseFrame.h"
#include "IkonvertLine.h"
#include "MessageFrames.h"
#include "N2kAsciiLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

// What a link's parser makes of its gateway's writing of a message: the frames its link queues.
using Reading = std::function<std::vector<CanMsg>(uint32_t pgn)>;

std::vector<CanMsg> FramesOf(const N2kMessage& message)
{
    MessageFrames frames;
    const std::span<const CanMsg> split = frames.Split(message);
    return {split.begin(), split.end()};
}

std::vector<CanMsg> ReadIkonvert(uint32_t pgn)
{
    IkonvertMessage parsed;
    const std::string line = "!PDGY," + std::to_string(pgn) + ",6,1,35,482.302,";
    return ParseIkonvertMessage(line, parsed) ? FramesOf(parsed.message) : std::vector<CanMsg>();
}

std::vector<CanMsg> ReadN2kAscii(uint32_t pgn)
{
    char fields[8];
    std::snprintf(fields, sizeof fields, "%05X", unsigned(pgn));
    N2kAsciiLine parsed;
    const std::string line = std::string("A000057.055 01236 ") + fields + " ";
    return ParseN2kAsciiLine(line, parsed) ? FramesOf(parsed.message) : std::vector<CanMsg>();
}

std::vector<CanMsg> ReadActisense(uint32_t pgn)
{
    std::array<uint8_t, 11 + MaxActisensePayload> data{};
    const size_t size = WriteReceivedN2k({6, pgn, 35, 1, 482302, {}}, data);
    const std::optional<ReceivedN2k> parsed = ParseReceivedN2k(std::span(data.data(), size));
    return parsed ? FramesOf(AsN2kMessage(*parsed)) : std::vector<CanMsg>();
}

TEST(MessageWithoutData, EveryMessageLinkReadsItAsTheFramesTheBusCarried)
{
    const struct {
        const char* link;
        Reading read;
    } links[] = {{"ikonvert", ReadIkonvert}, {"n2kascii", ReadN2kAscii}, {"actisense", ReadActisense}};
    for (const auto& link : links) {
        // A single-frame PGN: one frame of no bytes.
        const std::vector<CanMsg> request = link.read(59904);
        ASSERT_EQ(request.size(), 1u) << link.link;
        EXPECT_EQ(request[0].Id, 0x18EA2301u) << link.link;
        EXPECT_EQ(request[0].MsgType, MsgTypeExtended) << link.link;
        EXPECT_EQ(request[0].Len, 0) << link.link;
        // A fast-packet PGN: its first frame, of length 0.
        const std::vector<CanMsg> fast = link.read(129029);
        ASSERT_EQ(fast.size(), 1u) << link.link;
        EXPECT_EQ(fast[0].Len, 8) << link.link;
        EXPECT_EQ(fast[0].Data[1], 0) << link.link;
    }
}

}  // namespace
