// candump's log lines: the frames as candump -L writes them, the lines that must never become
// frames, the lines we write, and the candump channel's interface setting.
#include "CandumpLine.h"
#include "CandumpLink.h"
#include "YdRawInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

CanMsg Message(uint32_t id, uint8_t type, std::vector<uint8_t> data, uint8_t remoteLength = 0)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = type;
    message.Len = (type & MsgTypeRemote) ? remoteLength : static_cast<uint8_t>(data.size());
    std::memcpy(message.Data, data.data(), data.size());
    return message;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, 8) == 0;
}

struct GoodLine {
    const char* line;
    uint64_t seconds;
    uint32_t micros;
    CanMsg message;
};

TEST(CandumpLine, ReadsTheLinesThatCandumpWrites)
{
    const GoodLine cases[] = {
        {"(1502984866.421964) slcan0 09F112CC#FF725AFF7FFF7FFD", 1502984866, 421964,
         Message(0x09F112CC, MsgTypeExtended, {0xFF, 0x72, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD})},
        {"(0000000001.000000) can0 123#", 1, 0, Message(0x123, MsgTypeStandard, {})},
        {"(1.999999) vcan10 7FF#0a", 1, 999999, Message(0x7FF, MsgTypeStandard, {0x0A})},
        {"(1502984866.421990) can0 123#R", 1502984866, 421990, Message(0x123, MsgTypeStandard | MsgTypeRemote, {})},
        {"(1502984866.421990) can0 1FFFFFFF#R8", 1502984866, 421990,
         Message(0x1FFFFFFF, MsgTypeExtended | MsgTypeRemote, {}, 8)},
        {"(9999999999999999999.000000) abcdefghijklmno 00000000#0001", 9999999999999999999u, 0,
         Message(0, MsgTypeExtended, {0x00, 0x01})},
    };
    for (const GoodLine& c : cases) {
        const std::optional<CandumpFrame> frame = ParseCandumpLine(c.line);
        ASSERT_TRUE(frame) << c.line;
        EXPECT_EQ(frame->seconds, c.seconds) << c.line;
        EXPECT_EQ(frame->micros, c.micros) << c.line;
        EXPECT_TRUE(Same(frame->message, c.message)) << c.line;
    }
}

TEST(CandumpLine, RefusesEveryLineThatIsNotExactlyAFrame)
{
    const std::string nul("(1502984866.421964) can0 123#0\0", 31);
    const char* const cases[] = {
        "",
        "(1502984866.421964) can0 09F112CC#FF725AFF7FFF7FFD00",  // nine bytes
        "(1502984866.421964) can0 09F112CC#FF725AFF7FFF7FF",     // half a byte
        "(1502984866.421964) can0 09F112CC#FF.72",               // dots: not what candump writes
        "(1502984866.421964) can0 20000080#0000000000000000",    // an error frame
        "(1502984866.421964) can0 800#00",                       // above 11 bits
        "(1502984866.421964) can0 0123#00",                      // four digits
        "(1502984866.421964) can0 12#00",
        "(1502984866.421964) can0 12G#00",
        "(1502984866.421964) can0 123#0G",
        "(1502984866.421964) can0 123##0001",                    // CAN FD
        "(1502984866.421964) can0 123#R0",
        "(1502984866.421964) can0 123#R9",
        "(1502984866.421964) can0 123#R12",
        "(1502984866.421964) can0 123#1122_C",                   // -8's DLC
        "(1502984866.421964) can0 123",
        "(1502984866.421964) can0 #00",
        "(1502984866.421964) can0  123#00",                      // two spaces
        "(1502984866.421964) can0 123#00 ",
        "(1502984866.421964) can0 123#00\r",
        " (1502984866.421964) can0 123#00",
        "(1502984866.421964)  can0 123#00",
        "(1502984866.421964) 123#00",                            // no interface
        "(1502984866.42196) can0 123#00",                        // five digits of microseconds
        "(1502984866.4219640) can0 123#00",
        "(1502984866) can0 123#00",
        "(.421964) can0 123#00",
        "(15029848a6.421964) can0 123#00",
        "(10000000000000000000.000000) can0 123#00",             // twenty digits of seconds
        "1502984866.421964 can0 123#00",
        "(1502984866.421964 can0 123#00",
        "(1502984866.421964) abcdefghijklmnop 123#00",           // sixteen characters of interface
        "(1502984866.421964) can\x7F 123#00",
        "  can0  123   [1]  00",                                 // candump's screen format
        "00:29:58.627 R 09F11213 00",                            // a gateway's RAW line
        "# a comment",
        nul.c_str(),
    };
    for (const char* line : cases)
        EXPECT_FALSE(ParseCandumpLine(line)) << line;
    EXPECT_FALSE(ParseCandumpLine(nul)) << "a NUL byte in the data";
}

TEST(CandumpLine, WritesWhatItReadsUpperCaseWithCandumpsPadding)
{
    struct Written {
        CandumpFrame frame;
        const char* interface;
        const char* line;
    };
    const Written cases[] = {
        {{1502984866, 421964, Message(0x09F112CC, MsgTypeExtended, {0xFF, 0x72, 0x5a, 0xff, 0x7f, 0xff, 0x7f, 0xfd})},
         "can0", "(1502984866.421964) can0 09F112CC#FF725AFF7FFF7FFD\n"},
        {{1, 7, Message(0x7, MsgTypeStandard, {})}, "can0", "(0000000001.000007) can0 007#\n"},
        {{0, 0, Message(0x123, MsgTypeStandard | MsgTypeRemote, {})}, "vcan0", "(0000000000.000000) vcan0 123#R\n"},
        {{9999999999999999999u, 999999, Message(0x1ABCDEF0, MsgTypeExtended | MsgTypeRemote, {}, 3)},
         "abcdefghijklmno", "(9999999999999999999.999999) abcdefghijklmno 1ABCDEF0#R3\n"},
    };
    for (const Written& c : cases) {
        const CandumpLineText text = CandumpLine(c.frame, c.interface);
        EXPECT_EQ(text.View(), c.line);
        const std::string_view line = text.View();
        const std::optional<CandumpFrame> read = ParseCandumpLine(line.substr(0, line.size() - 1));
        ASSERT_TRUE(read) << c.line;
        EXPECT_TRUE(Same(read->message, c.frame.message)) << c.line;
        EXPECT_EQ(read->seconds, c.frame.seconds);
        EXPECT_EQ(read->micros, c.frame.micros);
    }
}

TEST(CandumpInterface, ServersArePort2599UnlessNamedAndOnlyTcp)
{
    const auto tcp = [](const char* host, uint16_t port) {
        return YdRawInterface{YdRawInterface::Transport::Tcp, host, port, {}};
    };
    EXPECT_EQ(ParseYdRawInterface("tcp://sensesp.local", DefaultCandumpPort), tcp("sensesp.local", 2599));
    EXPECT_EQ(ParseYdRawInterface("tcp://[fe80::1]:1457", DefaultCandumpPort), tcp("fe80::1", 1457));
    EXPECT_EQ(ParseYdRawInterface("tcp://ydwg.local"), tcp("ydwg.local", DefaultGatewayPort)) << "ydraw's own";
}

}  // namespace
