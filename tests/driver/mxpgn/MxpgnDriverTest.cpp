// The driver library loaded from beside the test, on an mxpgn channel: MiniPlexes of the test's
// own over TCP, UDP and a pseudo-terminal, received frames' sentences among every other line a
// stream may carry, and the troubles a MiniPlex gives, with the status and the line they give.
#include "DriverHarness.h"
#include "MxpgnLink.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// '$', the body, its checksum and CR LF; `wrongBy` spoils the checksum.
QByteArray Sentence(const QByteArray& body, uint8_t wrongBy = 0)
{
    uint8_t sum = wrongBy;
    for (const char c : body)
        sum ^= static_cast<uint8_t>(c);
    return '$' + body + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// A received frame's sentence: the PGN, priority and source of `id`, `bus` the data in the
// bus's order, written last byte first.
QByteArray Frame(uint32_t id, const QByteArray& bus, uint16_t attributeBits = 0)
{
    const uint16_t attribute = attributeBits | (id >> 26 & 7) << 12 | bus.size() << 8 | (id & 0xFF);
    QByteArray reversed = bus;
    std::reverse(reversed.begin(), reversed.end());
    return Sentence("MXPGN," + QByteArray::number(id >> 8 & 0x3FFFF, 16).rightJustified(6, '0').toUpper() + ',' +
                    QByteArray::number(attribute, 16).rightJustified(4, '0').toUpper() + ',' + reversed.toHex().toUpper());
}

CanMsg Message(uint32_t id, const QByteArray& bus)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = MsgTypeExtended;
    message.Len = static_cast<uint8_t>(bus.size());
    std::memcpy(message.Data, bus.constData(), bus.size());
    return message;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, 8) == 0;
}

DriverStatus Code(DriverStatus status) { return status & ERRCODEMASK; }

// A MiniPlex's TCP server of the test's own, on a loopback port.
struct TestMiniPlex : LoopbackServer {
    TestMiniPlex() : LoopbackServer(QStringLiteral("mxpgn")) {}
};

class MxpgnDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    LoadedDriver driver;
    CanMsg message{};
};

const QByteArray Heading = QByteArray::fromHex("00163aff7fff7ffd");

// A TAG block with its checksum, `sentence` after it, `length` characters in all.
QByteArray TaggedToLength(const QByteArray& sentence, int length)
{
    const QByteArray tags = "s:MX01,c:" + QByteArray(length - 5 - 9 - int(sentence.size()), '1');
    const QByteArray block = Sentence(tags).chopped(2).mid(1);  // TAGS*hh
    return '\\' + block + '\\' + sentence;
}

// Lines that must never become frames, each followed by a frame that must come.
QByteArray BrokenLines()
{
    const QByteArray good = Frame(0x09F11213, Heading).chopped(2);
    return Frame(0x09F11213, Heading, 0x8000)  // a frame the host sends
           + good.chopped(1) + (good.back() == '0' ? "1" : "0") + "\r\n"  // a checksum that does not match
           + good.chopped(3) + "\r\n"                                 // no checksum
           + "\\s:MX01*00\\" + good + "\r\n"                          // a TAG block's checksum that does not match
           + Sentence("MXPGN,01F113,2900,00") + Sentence("MXPGN,01F113,2100,0000")  // a length unlike the data
           + Sentence("GPZDA,120000.00,17,12,2026,00,00")             // other sentences
           + Sentence("PSMDST,C,1,0,0,0") + "!AIVDM,1,1,,A,15M67FC000G?ufbE`FepT@3n00Sa,0*5C\r\n"
           + QByteArray(300, 'A') + "\r\n" + "\r\n"                   // too long, empty
           // Too long, whatever its first characters say: here a whole tagged sentence.
           + TaggedToLength(good, MaxMxpgnLineLength + 2) + "JUNK\r\n";
}

TEST_F(MxpgnDriver, ReadsEveryReceivedFrameOverTcpAndNothingElse)
{
    TestMiniPlex miniPlex;
    SetDriverChannel(miniPlex.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(miniPlex.Accept());

    QByteArray stream;
    std::vector<CanMsg> expected;
    for (uint32_t id : {0x09F11213u, 0x18EA0503u, 0x1CFFFF01u, 0x0DF01005u}) {
        stream += BrokenLines() + Frame(id, Heading.left(id & 7));
        expected.push_back(Message(id, Heading.left(id & 7)));
    }
    stream += "\\s:MX01,c:1418812345*2D\\" + Frame(0x09F80101, Heading);
    expected.push_back(Message(0x09F80101, Heading));
    miniPlex.Send(stream);

    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << i;
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    EXPECT_EQ(DriverBinding.CAN_Write(&expected[0]), XMTFULL) << "a MiniPlex is only listened to";

    // Lost, sought again, and frames resume on the same channel.
    miniPlex.DropClients();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
    ASSERT_TRUE(miniPlex.Accept());
    miniPlex.Send(Frame(0x09F80102, Heading));
    ASSERT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(MxpgnDriver, OverUdpOnlyTheNamedSenderIsHeard)
{
    const quint16 port = FreePort();
    DatagramSenders senders(port);
    ASSERT_TRUE(senders.Bind());
    SetDriverChannel(QStringLiteral("mxpgn:udp://127.0.0.1:%1").arg(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(senders.FromOther(Frame(1, "\x01")));
    const QByteArray datagram = Frame(2, "\x02") + BrokenLines() + Frame(3, "\x03");
    ASSERT_TRUE(senders.FromNamed(datagram));
    const std::vector<CanMsg> read = ReadFrames(2);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Id, 2u);
    EXPECT_EQ(read[1].Id, 3u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(MxpgnDriver, OnItsSerialDeviceItIsReadAndOncePulledOutIsIllhwUntilClose)
{
    SerialFarEnd miniPlex;
    ASSERT_FALSE(miniPlex.device.isEmpty());
    SetDriverChannel(QStringLiteral("mxpgn:") + miniPlex.device);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QByteArray lines = Frame(1, "\x01") + BrokenLines() + Frame(2, "\x02\x02");
    ASSERT_TRUE(miniPlex.Write(lines));
    const std::vector<CanMsg> frames = ReadFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(Same(frames[1], Message(2, "\x02\x02")));
    char written[8];
    EXPECT_LT(read(miniPlex.Fd(), written, sizeof written), 1) << "nothing is written to the MiniPlex";

    miniPlex.PullOut();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLHW; }));
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW) << "until CAN_Close";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

struct InitCase {
    QString channel;
    DriverStatus status;
    QString said;  // in the one line on standard error
};

TEST_F(MxpgnDriver, InitSaysWhyTheMiniPlexCannotBeReached)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 free = FreePort();
    const InitCase cases[] = {
        {QStringLiteral("mxpgn:tcp://127.0.0.1:%1").arg(free), ILLNET,
         QStringLiteral("127.0.0.1 refused the connection on port %1: is the gateway's TCP server enabled on that port?").arg(free)},
        {QStringLiteral("mxpgn:udp://:%1").arg(holder.localPort()), NETINUSE,
         QStringLiteral("port %1 is held by another program").arg(holder.localPort())},
        {QStringLiteral("mxpgn:/dev/no-such-miniplex0"), ILLHW, QStringLiteral("/dev/no-such-miniplex0: no such device")},
        {QStringLiteral("mxpgn:/dev/null"), ILLHW, QStringLiteral("/dev/null: not a serial device")},
        {QStringLiteral("mxpgn:tcp://127.0.0.1"), ILLHW, QStringLiteral("names no MiniPlex")},
        {QStringLiteral("mxpgn:udp://127.0.0.1"), ILLHW, QStringLiteral("names no MiniPlex")},
    };
    for (const InitCase& c : cases) {
        SetDriverChannel(c.channel);
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << qPrintable(c.channel);
        const QString text = said.Text();
        EXPECT_EQ(text.count('\n'), 1) << qPrintable(text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("libpcan_usb: mxpgn"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(c.said)) << qPrintable(text);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "nothing was opened";
    }
}

}  // namespace
