// Gateways' RAW lines: the frames as gateways and canboatjs write them, the lines that must never
// become frames, the lines we write, and the ydraw channel's interface settings.
#include "YdRawInterface.h"
#include "YdRawLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

RawFrame MakeFrame(uint32_t timeOfDayMs, char direction, uint32_t id, std::vector<uint8_t> data)
{
    RawFrame frame;
    frame.timeOfDayMs = timeOfDayMs;
    frame.direction = direction;
    frame.id = id;
    frame.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

struct GoodLine {
    const char* line;
    RawFrame frame;
};

TEST(YdRawLine, ReadsTheLinesThatGatewaysAndCanboatjsWrite)
{
    const GoodLine cases[] = {
        {"00:29:58.627 R 09F11213 00 16 3A FF 7F FF 7F FD",
         MakeFrame(1798627, 'R', 0x09F11213, {0x00, 0x16, 0x3A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD})},
        // canboatjs writes lower case.
        {"05:34:13.102 R 09f11200 01 55 5a ff 7f ff 7f fc",
         MakeFrame(20053102, 'R', 0x09F11200, {0x01, 0x55, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFC})},
        {"23:59:59.999 T 1FFFFFFF 0a", MakeFrame(MillisPerDay - 1, 'T', 0x1FFFFFFF, {0x0A})},
        {"00:00:00.000 R 00000000 00 01 02", MakeFrame(0, 'R', 0, {0x00, 0x01, 0x02})},
    };
    for (const GoodLine& c : cases)
        EXPECT_EQ(ParseRawLine(c.line), c.frame) << c.line;
}

TEST(YdRawLine, RefusesEveryLineThatIsNotExactlyAFrame)
{
    const std::string nul("00:29:58.627 R 09F11213 00\0 16", 30);
    const char* const cases[] = {
        "",
        "00:29:58.627 R 09F11213",                          // no data byte
        "00:29:58.627 R 09F11213 ",                         // a space and no byte
        "00:29:58.627 R 09F11213 00 01 02 03 04 05 06 07 08",  // nine bytes
        "00:29:58.627 R 20000000 00",                       // above 29 bits
        "00:29:58.627 R FFFFFFFF 00",
        "00:29:58.627 R 9F11213 00",                        // seven digits
        "00:29:58.627 R 009F11213 00",                      // nine digits
        "00:29:58.627 R 09F1121G 00",                       // not hexadecimal
        "00:29:58.627 R 09F11213 0G",
        "00:29:58.627 R 09F11213 0",                        // half a byte
        "00:29:58.627 R 09F11213 000",
        "00:29:58.627 R 09F11213  00",                      // two spaces
        "00:29:58.627 R 09F11213 00 ",                      // a trailing space
        "00:29:58.627 X 09F11213 00",                       // no such direction
        "00:29:58.627 r 09F11213 00",
        "00:29:58.627 09F11213 00",                         // no direction
        "24:00:00.000 R 09F11213 00",                       // no such time
        "00:60:00.000 R 09F11213 00",
        "00:00:60.000 R 09F11213 00",
        "0:29:58.627 R 09F11213 00",
        "00:29:58.62 R 09F11213 00",
        "00:29:58,627 R 09F11213 00",
        "R 09F11213 00",                                    // no time
        "00:29:58.627\tR 09F11213 00",
        "00:29:58.627 R 09F11213 00\r",                     // CR is the reader's, not the line's
        "00:29:58.627 R 09F11213 00\r00",                   // CR without LF inside
        " 00:29:58.627 R 09F11213 00",
    };
    for (const char* line : cases)
        EXPECT_FALSE(ParseRawLine(line)) << '\'' << line << '\'';
    EXPECT_FALSE(ParseRawLine(nul));
}

TEST(YdRawLine, AReceivedLineIsAFrameOnlyWithItsCr)
{
    EXPECT_TRUE(ParseReceivedRawLine("00:29:58.627 R 09F11213 00 16\r"));
    EXPECT_FALSE(ParseReceivedRawLine("00:29:58.627 R 09F11213 00 16")) << "LF alone";
    EXPECT_FALSE(ParseReceivedRawLine("00:29:58.627 R 09F11213 00 16\r\r"));
    EXPECT_FALSE(ParseReceivedRawLine("\r"));
    EXPECT_FALSE(ParseReceivedRawLine(""));
}

TEST(YdRawLine, WritesUpperCaseLinesThatReadBackTheSame)
{
    const RawFrame frames[] = {
        MakeFrame(1798627, 'R', 0x09F11213, {0x00, 0x16, 0x3A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD}),
        MakeFrame(MillisPerDay - 1, 'T', 0x1FFFFFFF, {0xAB}),
        MakeFrame(3723004, 'R', 0x00000001, {0x00, 0x0F}),
    };
    EXPECT_EQ(RawLine(frames[0]).View(), "00:29:58.627 R 09F11213 00 16 3A FF 7F FF 7F FD\r\n");
    EXPECT_EQ(RawLine(frames[1]).View(), "23:59:59.999 T 1FFFFFFF AB\r\n");
    EXPECT_EQ(RawLine(frames[2]).View(), "01:02:03.004 R 00000001 00 0F\r\n");
    for (const RawFrame& frame : frames) {
        const RawLineText text = RawLine(frame);
        const std::string_view line = text.View();
        EXPECT_LE(line.size(), MaxRawLineLength + 2);
        EXPECT_EQ(ParseRawLine(line.substr(0, line.size() - 2)), frame);
    }
}

TEST(YdRawLine, AFrameIsAnExtendedMessageWithItsBytes)
{
    const CanMsg message = MessageOfRawFrame(MakeFrame(0, 'R', 0x09F11213, {0x00, 0x16, 0x3A}));
    EXPECT_EQ(message.Id, 0x09F11213u);
    EXPECT_EQ(message.MsgType, MsgTypeExtended);
    EXPECT_EQ(message.Len, 3);
    const uint8_t expected[8] = {0x00, 0x16, 0x3A, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(message.Data, expected, 8), 0);
}

struct InterfaceCase {
    const char* text;
    std::optional<YdRawInterface> parsed;
};

YdRawInterface Tcp(const char* host, uint16_t port) { return {YdRawInterface::Transport::Tcp, host, port, {}}; }
YdRawInterface Udp(const char* host, uint16_t port) { return {YdRawInterface::Transport::Udp, host, port, {}}; }
YdRawInterface Serial(const char* device) { return {YdRawInterface::Transport::Serial, {}, 0, device}; }

TEST(YdRawInterface, NamesAGatewayOverTcpUdpOrItsSerialDevice)
{
    const InterfaceCase cases[] = {
        {"tcp://192.168.4.1", Tcp("192.168.4.1", 1457)},
        {"tcp://192.168.4.1:1456", Tcp("192.168.4.1", 1456)},
        {"tcp://ydwg.local:2000", Tcp("ydwg.local", 2000)},
        {"tcp://[fe80::1]:1457", Tcp("fe80::1", 1457)},
        {"tcp://[::1]", Tcp("::1", 1457)},
        {"udp://:1456", Udp("", 1456)},
        {"udp://192.168.4.1:1456", Udp("192.168.4.1", 1456)},
        {"udp://[::1]:1456", Udp("::1", 1456)},
        {"/dev/ttyACM0", Serial("/dev/ttyACM0")},
        {"/dev/serial/by-id/usb-Yacht_Devices_YDNU-02@115200", Serial("/dev/serial/by-id/usb-Yacht_Devices_YDNU-02@115200")},
        {"tcp://", std::nullopt},
        {"tcp://:1457", std::nullopt},
        {"tcp://host:", std::nullopt},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:14x", std::nullopt},
        {"tcp://host/can0", std::nullopt},
        {"tcp://fe80::1", std::nullopt},
        {"tcp://[fe80::1", std::nullopt},
        {"tcp://[fe80::1]x", std::nullopt},
        {"udp://192.168.4.1", std::nullopt},
        {"udp://", std::nullopt},
        {"http://host", std::nullopt},
        {"ttyACM0", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const InterfaceCase& c : cases)
        EXPECT_EQ(ParseYdRawInterface(c.text), c.parsed) << c.text;
}

}  // namespace
