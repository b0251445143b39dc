// The virtual bus's line protocol: the frames as Qt writes them, the lines that must never become
// frames, the interface settings, and the fixed buffers that no peer can make grow.
#include "MalformedLines.h"
#include "VirtualCanConnection.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

VirtualCanFrame MakeFrame(uint32_t id, uint8_t flags, std::vector<uint8_t> data)
{
    VirtualCanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

std::vector<uint8_t> Counting(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(0x11 * i);
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

struct FrameCase {
    std::string line;
    VirtualCanFrame frame;
    std::string written;  // FrameLine's text of it, when not the line itself
};

TEST(VirtualCanLine, FramesAsQtWritesThemReadExactlyAndWriteBackTheSame)
{
    const FrameCase cases[] = {
        {"166793728#X#00107a00000000ff", MakeFrame(0x09F11200, FrameExtended, {0, 0x10, 0x7a, 0, 0, 0, 0, 0xff}), ""},
        {"536870911#X#0102abcd", MakeFrame(0x1FFFFFFF, FrameExtended, {1, 2, 0xab, 0xcd}), ""},
        {"2047##0102030405060708", MakeFrame(0x7FF, 0, {1, 2, 3, 4, 5, 6, 7, 8}), ""},
        {"0##", MakeFrame(0, 0, {}), ""},
        {"2047#R#0000000000000000", MakeFrame(0x7FF, FrameRemote, {0, 0, 0, 0, 0, 0, 0, 0}), ""},
        {"166793728#RX#0000", MakeFrame(0x09F11200, FrameRemote | FrameExtended, {0, 0}), ""},
        {"5#XFB#" + Hex(Counting(16)), MakeFrame(5, FrameExtended | FrameFd | FrameBitRateSwitch, Counting(16)), ""},
        {"5#FBEL#" + Hex(Counting(64)),
         MakeFrame(5, FrameFd | FrameBitRateSwitch | FrameErrorState | FrameLocalEcho, Counting(64)), ""},
        {"7#F#" + Hex(Counting(12)), MakeFrame(7, FrameFd, Counting(12)), ""},
        {"9#L#01", MakeFrame(9, FrameLocalEcho, {1}), ""},
        // What other writers may send: hexadecimal in upper case, flags in another order, zeros.
        {"291#X#ABCDEF", MakeFrame(291, FrameExtended, {0xab, 0xcd, 0xef}), "291#X#abcdef"},
        {"5#LFX#00", MakeFrame(5, FrameExtended | FrameFd | FrameLocalEcho, {0}), "5#XFL#00"},
        {"0000000291#X#01", MakeFrame(291, FrameExtended, {1}), "291#X#01"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<VirtualCanFrame> frame = ParseFrame(c.line);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(*frame, c.frame);
        EXPECT_EQ(FrameLine(*frame).View(), c.written.empty() ? c.line : c.written);
    }
}

TEST(VirtualCanLine, LinesThatAreNotExactlyAFrameAreRefused)
{
    for (const MalformedLine& c : MalformedFrameLines()) {
        EXPECT_FALSE(ParseFrame(c.text).has_value()) << c.fault;
        EXPECT_FALSE(ParseClientLine("can0:" + c.text).has_value()) << c.fault;
    }
}

TEST(VirtualCanLine, ClientMessagesNameOneOfTheTwoChannels)
{
    struct {
        const char* line;
        ClientMessage::Kind kind;
        int channel;
    } messages[] = {
        {"connect:can0", ClientMessage::Kind::Connect, 0},
        {"connect:can1", ClientMessage::Kind::Connect, 1},
        {"disconnect:can1", ClientMessage::Kind::Disconnect, 1},
        {"can1:166793728#X#01", ClientMessage::Kind::Frame, 1},
    };
    for (const auto& m : messages) {
        const std::optional<ClientMessage> message = ParseClientLine(m.line);
        ASSERT_TRUE(message.has_value()) << m.line;
        EXPECT_EQ(message->kind, m.kind) << m.line;
        EXPECT_EQ(message->channel, m.channel) << m.line;
    }
    EXPECT_EQ(ParseClientLine("can1:166793728#X#01")->frame, MakeFrame(0x09F11200, FrameExtended, {1}));

    for (const char* refused : {"connect:can2", "connect:", "connect:can0 ", "connect:can00", "CONNECT:can0",
                                "disconnect:", "can2:5##", "can:5##", "5#X#00", "can0:", "can0:connect:can0",
                                ":5##", "can0 :5##"})
        EXPECT_FALSE(ParseClientLine(refused).has_value()) << refused;

    EXPECT_EQ(ConnectLine(1).View(), "connect:can1");
    EXPECT_EQ(DisconnectLine(0).View(), "disconnect:can0");
    EXPECT_EQ(ChannelFrameLine(0, MakeFrame(0x09F11200, FrameExtended, {0, 0x10, 0x7a})).View(),
              "can0:166793728#X#00107a");
}

TEST(VirtualCanInterface, NamesABusAsQtsPluginReadsIt)
{
    struct {
        const char* interface;
        uint32_t host;
        uint16_t port;
        int channel;
    } buses[] = {
        {"can0", 0x7F000001, 35468, 0},
        {"can1", 0x7F000001, 35468, 1},
        {"tcp://127.0.0.1:35470/can0", 0x7F000001, 35470, 0},
        {"tcp://192.0.2.1/can1", 0xC0000201, 35468, 1},
        {"tcp://10.1.2.3:1/can0", 0x0A010203, 1, 0},
    };
    for (const auto& b : buses) {
        const std::optional<VirtualCanAddress> address = ParseVirtualCanInterface(b.interface);
        ASSERT_TRUE(address.has_value()) << b.interface;
        EXPECT_EQ(address->host, b.host) << b.interface;
        EXPECT_EQ(address->port, b.port) << b.interface;
        EXPECT_EQ(address->channel, b.channel) << b.interface;
    }
    for (const char* refused : {"can2", "", "vcan0", "tcp://127.0.0.1:0/can0", "tcp://127.0.0.1:65536/can0",
                                "tcp://127.0.0.1:/can0", "tcp://localhost:35470/can0", "tcp://127.0.0.1:35470/",
                                "tcp://127.0.0.1:35470/can0/", "udp://127.0.0.1:35470/can0",
                                "127.0.0.1:35470/can0", "tcp://127.0.0.1:35470can0", "tcp://127.1:35470/can0"})
        EXPECT_FALSE(ParseVirtualCanInterface(refused).has_value()) << refused;

    EXPECT_TRUE(ParseVirtualCanInterface("tcp://127.0.0.2:1/can0")->IsLoopback());
    EXPECT_FALSE(ParseVirtualCanInterface("tcp://192.0.2.1:1/can0")->IsLoopback());
}

// A peer that stops reading: the lines that do not fit are refused whole, so that the stream it
// reads later holds whole lines only.
TEST(LineConnection, RefusesWholeLinesOnceThePeerTakesNoMore)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    UniqueFd reader(ends[1]);
    const int small = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    LineConnection connection{UniqueFd(ends[0])};

    const std::string line(ChannelFrameLine(0, MakeFrame(0x1FFFFFFF, FrameExtended, Counting(8))).View());
    size_t queued = 0;
    while (connection.Queue(line))
        ++queued;
    EXPECT_TRUE(connection.Flush()) << "the connection itself is sound";
    EXPECT_GT(queued * (line.size() + 1), LineConnection::SendBufferSize) << "the socket took some";

    std::string received;
    char chunk[65536];
    for (ssize_t got; (got = recv(reader.Get(), chunk, sizeof chunk, 0)) > 0 || connection.HasUnsent();) {
        if (got > 0)
            received.append(chunk, static_cast<size_t>(got));
        connection.Flush();
    }
    ASSERT_EQ(received.size(), queued * (line.size() + 1));
    for (size_t i = 0; i < queued; ++i)
        ASSERT_EQ(received.compare(i * (line.size() + 1), line.size() + 1, line + '\n'), 0) << i;
}

}  // namespace
