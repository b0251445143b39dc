// socketcand's messages: the frames and error frames as its raw mode writes them, the messages
// that must never become frames, the frames we write, the channel's interface and the beacon.
#include "SocketcandBeacon.h"
#include "SocketcandMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

CanMsg Message(uint32_t id, uint8_t type, std::vector<uint8_t> data)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = type;
    message.Len = static_cast<uint8_t>(data.size());
    std::memcpy(message.Data, data.data(), data.size());
    return message;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, 8) == 0;
}

struct GoodFrame {
    const char* message;  // as the link hands it: from its '<', without its '>'
    uint64_t seconds;
    uint32_t micros;
    CanMsg frame;
};

TEST(SocketcandMessage, ReadsTheFramesThatRawModeWrites)
{
    const GoodFrame cases[] = {
        {"< frame 09F11200 1502984866.421964 FF725AFF7FFF7FFD ", 1502984866, 421964,
         Message(0x09F11200, MsgTypeExtended, {0xFF, 0x72, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD})},
        {"< frame 123 23.424242 1A220344 ", 23, 424242, Message(0x123, MsgTypeStandard, {0x1A, 0x22, 0x03, 0x44})},
        {"< frame 7FF 0.000000  ", 0, 0, Message(0x7FF, MsgTypeStandard, {})},  // no byte: two spaces
        {"< frame 00000001 1.999999 0a ", 1, 999999, Message(0x001, MsgTypeExtended, {0x0A})},
        {"< frame 1FFFFFFF 9999999999999999999.000000 00 ", 9999999999999999999u, 0,
         Message(0x1FFFFFFF, MsgTypeExtended, {0x00})},
    };
    for (const GoodFrame& c : cases) {
        const std::optional<SocketcandFrame> frame = ParseSocketcandFrame(c.message);
        ASSERT_TRUE(frame) << c.message;
        EXPECT_EQ(frame->seconds, c.seconds) << c.message;
        EXPECT_EQ(frame->micros, c.micros) << c.message;
        EXPECT_TRUE(Same(frame->message, c.frame)) << c.message;
        EXPECT_FALSE(ParseSocketcandErrorFrame(c.message)) << c.message;
    }
}

TEST(SocketcandMessage, RefusesEveryMessageThatIsNotExactlyAFrame)
{
    const char* const cases[] = {
        "< frame 123 23.424242 1A220344",            // no space before the '>'
        "< frame 123 23.424242 1A 22 03 44 ",        // BCM mode's bytes, spaced
        "< frame 123 23.424242 112233445566778899 ", // nine bytes
        "< frame 123 23.424242 1A2 ",                // half a byte
        "< frame 800 23.424242 00 ",                 // beyond 11 bits
        "< frame 20000000 23.424242 00 ",            // beyond 29 bits
        "< frame 0123 23.424242 00 ",                // four digits: neither kind
        "< frame 12 23.424242 00 ",
        "< frame 123 23.42424 00 ",                  // five digits of microseconds
        "< frame 123 .424242 00 ",
        "< frame 123 23 00 ",
        "< frame 123 -1.424242 00 ",
        "< frame 123 10000000000000000000.000000 00 ",  // twenty digits of seconds
        "< frame 12G 23.424242 00 ",
        "< frame 123 23.424242 0G ",
        "< frame  123 23.424242 00 ",
        "< frame 123  23.424242 00 ",
        "<frame 123 23.424242 00 ",
        " < frame 123 23.424242 00 ",
        "< Frame 123 23.424242 00 ",
        "< frame 123 23.424242 00 00 ",
        "< frame 123\t23.424242 00 ",
        "< frame 123 23.424242 ",
        "< frame ",
        "< hi ",
        "< ok ",
        "< error 040 1.000000 ",
        "",
    };
    for (const char* message : cases)
        EXPECT_FALSE(ParseSocketcandFrame(message)) << message;
    EXPECT_FALSE(ParseSocketcandFrame(std::string_view("< frame 123 1.000000 00 \0", 25)));
}

TEST(SocketcandMessage, ReadsAnErrorFrameForItsClassesAlone)
{
    EXPECT_EQ(ParseSocketcandErrorFrame("< error 040 1502984866.421964 "), 0x040u);  // bus off
    EXPECT_EQ(ParseSocketcandErrorFrame("< error 100 0.000000 "), 0x100u);           // restarted
    EXPECT_EQ(ParseSocketcandErrorFrame("< error 1FFFFFFF 1.000000 "), 0x1FFFFFFFu);
    const char* const refused[] = {
        "< error could not open bus ",  // an answer, not a frame
        "< error unknown command ",
        "< error 40 1.000000 ",
        "< error 123456789 1.000000 ",
        "< error 040 1.000000",
        "< error 040 1.00000 ",
        "< error 040 1.000000 00 ",
        "< error 04G 1.000000 ",
    };
    for (const char* message : refused)
        EXPECT_FALSE(ParseSocketcandErrorFrame(message)) << message;
}

TEST(SocketcandMessage, WhatWeWriteIsWhatSocketcandWritesAndReadsBack)
{
    SocketcandFrame frame;
    frame.seconds = 23;
    frame.micros = 4242;
    frame.message = Message(0x123, MsgTypeStandard, {0x1A, 0x22});
    EXPECT_EQ(SocketcandFrameMessage(frame).View(), "< frame 123 23.004242 1A22 >");
    frame.message = Message(0x00000001, MsgTypeExtended, {});
    EXPECT_EQ(SocketcandFrameMessage(frame).View(), "< frame 00000001 23.004242  >");

    frame.seconds = 9999999999999999999u;
    frame.micros = 999999;
    frame.message = Message(0x1FFFFFFF, MsgTypeExtended, {1, 2, 3, 4, 5, 6, 7, 8});
    const SocketcandFrameText text = SocketcandFrameMessage(frame);
    std::string_view written = text.View();
    EXPECT_EQ(written.size(), MaxSocketcandFrameLength + 1) << "the longest message";
    written.remove_suffix(1);
    const std::optional<SocketcandFrame> read = ParseSocketcandFrame(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->seconds, frame.seconds);
    EXPECT_EQ(read->micros, frame.micros);
    EXPECT_TRUE(Same(read->message, frame.message));
}

TEST(SocketcandMessage, AMessageIsWhatFollowsTheLastOpeningBracket)
{
    EXPECT_EQ(SocketcandMessageIn("< frame 123 1.0 00< frame 124 1.000000 01 "), "< frame 124 1.000000 01 ");
    EXPECT_EQ(SocketcandMessageIn(" \n< ok "), "< ok ");
    EXPECT_EQ(SocketcandMessageIn("frame 123 1.000000 01 "), "");
}

TEST(SocketcandPlace, NamesAServerAndItsInterface)
{
    EXPECT_EQ(ParseSocketcandPlace("tcp://raspberrypi.local/can0"),
              (SocketcandPlace{"raspberrypi.local", 29536, "can0"}));
    EXPECT_EQ(ParseSocketcandPlace("tcp://10.0.0.5:30000/vcan1"), (SocketcandPlace{"10.0.0.5", 30000, "vcan1"}));
    EXPECT_EQ(ParseSocketcandPlace("tcp://[fe80::1]:29536/can0"), (SocketcandPlace{"fe80::1", 29536, "can0"}));
    EXPECT_EQ(ParseSocketcandPlace("tcp://h/abcdefghijklmno")->bus, "abcdefghijklmno");
    const char* const refused[] = {
        "tcp://10.0.0.5:29536",  "tcp://10.0.0.5:29536/", "tcp:///can0",          "udp://10.0.0.5:29536/can0",
        "10.0.0.5:29536/can0",   "tcp://10.0.0.5:0/can0", "tcp://h/abcdefghijklmnop", "tcp://h/can 0",
        "tcp://h/can0/x",        "tcp://h/<can0>",        "tcp://h:x/can0",       "auto",
    };
    for (const char* interface : refused)
        EXPECT_FALSE(ParseSocketcandPlace(interface)) << interface;
    EXPECT_EQ(SocketcandPlaceText({"fe80::1", 29536, "can0"}), "tcp://[fe80::1]:29536/can0");
    EXPECT_EQ(SocketcandPlaceText({"10.0.0.5", 29536, "can0"}), "tcp://10.0.0.5:29536/can0");
}

TEST(SocketcandBeacon, ReadsTheServerAndItsInterfacesFromSocketcandsBeacon)
{
    const std::optional<SocketcandBeacon> beacon = ParseSocketcandBeacon(
        "<CANBeacon name=\"chart-table\" type=\"SocketCAN\" description=\"socketcand\">\n"
        "<URL>can://192.168.1.20:29536</URL><Bus name=\"can0\"/><Bus name=\"vcan1\"/></CANBeacon>");
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->host, "192.168.1.20");
    EXPECT_EQ(beacon->port, 29536);
    EXPECT_EQ(beacon->buses, (std::vector<std::string>{"can0", "vcan1"}));

    const std::optional<SocketcandBeacon> written =
        ParseSocketcandBeacon(SocketcandBeaconText("sim", "127.0.0.1", 4000, "can0"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->host, "127.0.0.1");
    EXPECT_EQ(written->port, 4000);
    EXPECT_EQ(written->buses, std::vector<std::string>{"can0"});

    const std::optional<SocketcandBeacon> none = ParseSocketcandBeacon(
        "<CANBeacon name=\"x\" type=\"SocketCAN\" description=\"\">\n<URL>can://10.0.0.1:29536</URL></CANBeacon>");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->buses.empty()) << "a server that names no interface";

    const char* const refused[] = {
        "<CANBeacon name=\"x\">\n<URL>can://10.0.0.1</URL><Bus name=\"can0\"/></CANBeacon>",
        "<CANBeacon name=\"x\">\n<URL>can://10.0.0.1:0</URL><Bus name=\"can0\"/></CANBeacon>",
        "<CANBeacon name=\"x\">\n<URL>can://10.0.0.1:65536</URL><Bus name=\"can0\"/></CANBeacon>",
        "<CANBeacon name=\"x\">\n<URL>can://:29536</URL><Bus name=\"can0\"/></CANBeacon>",
        "<CANBeacon name=\"x\">\n<URL>http://10.0.0.1:29536</URL><Bus name=\"can0\"/></CANBeacon>",
        "<CANBeacon name=\"x\">\n<URL>can://10.0.0.1:29536</URL><Bus name=\"can0\"/>",
        "<Beacon name=\"x\">\n<URL>can://10.0.0.1:29536</URL><Bus name=\"can0\"/></CANBeacon>",
        "",
    };
    for (const char* datagram : refused)
        EXPECT_FALSE(ParseSocketcandBeacon(datagram)) << datagram;
    const std::optional<SocketcandBeacon> badBus = ParseSocketcandBeacon(
        "<CANBeacon name=\"x\">\n<URL>can://10.0.0.1:29536</URL><Bus name=\"can 0\"/><Bus name=\"can1\"/></CANBeacon>");
    ASSERT_TRUE(badBus);
    EXPECT_EQ(badBus->buses, std::vector<std::string>{"can1"}) << "an interface no channel could name is left out";
}

}  // namespace
