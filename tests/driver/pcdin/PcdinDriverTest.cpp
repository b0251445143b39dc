// The driver library loaded from beside the test, on a pcdin channel: SeaSmart gateways of the
// test's own over TCP, UDP and a pseudo-terminal, their messages' sentences among every other
// line a stream may carry, each message the frames the bus carried for it, and the troubles a
// gateway gives, with the status and the line they give.
#include "DriverHarness.h"
#include "MessageFrames.h"
#include "PcdinSentence.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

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

QByteArray Pcdin(uint32_t pgn, uint8_t source, const QByteArray& payload)
{
    return Sentence("PCDIN," + QByteArray::number(pgn, 16).rightJustified(6, '0').toUpper() + ",0000180C," +
                    QByteArray::number(source, 16).rightJustified(2, '0').toUpper() + ',' + payload.toHex().toUpper());
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, 8) == 0;
}

DriverStatus Code(DriverStatus status) { return status & ERRCODEMASK; }

// The frames of the messages' sentences, priority 0 to every device, as a fresh link splits them.
std::vector<CanMsg> FramesOf(const std::vector<std::pair<uint32_t, QByteArray>>& messages)
{
    MessageFrames splitter;
    std::vector<CanMsg> frames;
    for (const auto& [pgn, payload] : messages) {
        const N2kMessage message{0, pgn, 0x23, 0xFF, reinterpret_cast<const uint8_t*>(payload.constData()),
                                 size_t(payload.size())};
        for (const CanMsg& frame : splitter.Split(message))
            frames.push_back(frame);
    }
    return frames;
}

const QByteArray Heading = QByteArray::fromHex("00163aff7fff7ffd");

// Lines that must never become frames.
QByteArray BrokenLines()
{
    const QByteArray good = Pcdin(127250, 0x23, Heading).chopped(2);
    return good.chopped(1) + (good.back() == '0' ? "1" : "0") + "\r\n"  // a checksum that does not match
           + good.chopped(3) + "\r\n"                                 // no checksum
           + "\\s:YD01*00\\" + good + "\r\n"                          // a TAG block's checksum that does not match
           + Sentence("PCDIN,01F112,0000180C,23,00163")               // an odd count of digits
           + Sentence("PCDIN,04F112,0000180C,23,00")                  // a PGN beyond 18 bits
           + Sentence("GPZDA,120000.00,17,12,2026,00,00")             // other sentences
           + Sentence("MXPGN,01F801,2801,C1308AC40C5DE343") + "!AIVDM,1,1,,A,15M67FC000G?ufbE`FepT@3n00Sa,0*5C\r\n"
           + QByteArray(4000, 'A') + "\r\n" + "\r\n";                 // too long, empty
}

// Those that fit in a datagram.
QByteArray ShortBrokenLines()
{
    const QByteArray lines = BrokenLines();
    return lines.left(lines.indexOf("AAAA"));
}

// A single frame's message, a fast packet's, an addressed one, one of the transport protocol.
const std::vector<std::pair<uint32_t, QByteArray>> Messages = {
    {127250, Heading}, {129029, QByteArray(43, '\x55')}, {59904, QByteArray::fromHex("00ee00")},
    {126464, QByteArray(300, '\x11')}};

class PcdinDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    LoadedDriver driver;
    CanMsg message{};
};

TEST_F(PcdinDriver, OverTcpEachMessageIsTheFramesTheBusCarriedAndNothingElseIsRead)
{
    LoopbackServer gateway(QStringLiteral("pcdin"));
    ASSERT_TRUE(gateway.server.isListening());
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());

    QByteArray stream;
    for (const auto& [pgn, payload] : Messages)
        stream += BrokenLines() + Pcdin(pgn, 0x23, payload);
    stream += "\\s:YD01,c:1418812345*25\\" + Pcdin(127250, 0x23, Heading);
    gateway.Send(stream);
    std::vector<CanMsg> expected = FramesOf(Messages);
    ASSERT_EQ(expected.size(), 1u + 7 + 1 + 44);
    expected.push_back(expected.front());
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << i;
    EXPECT_EQ(read[0].Id, 0x01F11223u) << "priority 0";
    EXPECT_EQ(read[8].Id, 0x00EAFF23u) << "an addressed PGN to every device";
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    EXPECT_EQ(DriverBinding.CAN_Write(&expected[0]), XMTFULL) << "a gateway is only listened to";

    // Lost, sought again, and frames resume on the same channel.
    gateway.DropClients();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
    ASSERT_TRUE(gateway.Accept());
    gateway.Send(Pcdin(127250, 0x23, Heading));
    ASSERT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(PcdinDriver, OverUdpOnlyTheNamedSenderIsHeard)
{
    const quint16 port = FreePort();
    DatagramSenders senders(port);
    ASSERT_TRUE(senders.Bind());
    SetDriverChannel(QStringLiteral("pcdin:udp://127.0.0.1:%1").arg(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QByteArray elsewhere = Pcdin(127250, 1, Heading);
    ASSERT_TRUE(senders.FromOther(elsewhere));
    const QByteArray datagram = Pcdin(127250, 2, Heading) + ShortBrokenLines() + Pcdin(127250, 3, Heading);
    ASSERT_TRUE(senders.FromNamed(datagram));
    const std::vector<CanMsg> read = ReadFrames(2);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Id, 0x01F11202u);
    EXPECT_EQ(read[1].Id, 0x01F11203u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(PcdinDriver, OnItsSerialDeviceItIsReadAndOncePulledOutIsIllhwUntilClose)
{
    SerialFarEnd gateway;
    ASSERT_FALSE(gateway.device.isEmpty());
    SetDriverChannel(QStringLiteral("pcdin:") + gateway.device + "@38400");
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QByteArray lines = Pcdin(127250, 1, Heading) + ShortBrokenLines() + Pcdin(59904, 2, "\x01\x02\x03");
    ASSERT_TRUE(gateway.Write(lines));
    const std::vector<CanMsg> frames = ReadFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].Id, 0x00EAFF02u);
    char written[8];
    EXPECT_LT(read(gateway.Fd(), written, sizeof written), 1) << "nothing is written to the gateway";

    gateway.PullOut();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLHW; }));
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW) << "until CAN_Close";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

struct InitCase {
    QString channel;
    DriverStatus status;
    QString said;  // in the one line on standard error
};

TEST_F(PcdinDriver, InitSaysWhyTheGatewayCannotBeReached)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 free = FreePort();
    const InitCase cases[] = {
        {QStringLiteral("pcdin:tcp://127.0.0.1:%1").arg(free), ILLNET,
         QStringLiteral("127.0.0.1 refused the connection on port %1: is the gateway's TCP server enabled on that port?").arg(free)},
        {QStringLiteral("pcdin:udp://:%1").arg(holder.localPort()), NETINUSE,
         QStringLiteral("port %1 is held by another program").arg(holder.localPort())},
        {QStringLiteral("pcdin:/dev/no-such-gateway0"), ILLHW, QStringLiteral("/dev/no-such-gateway0: no such device")},
        {QStringLiteral("pcdin:/dev/null"), ILLHW, QStringLiteral("/dev/null: not a serial device")},
        {QStringLiteral("pcdin:tcp://127.0.0.1"), ILLHW, QStringLiteral("names no gateway")},
        {QStringLiteral("pcdin:udp://127.0.0.1"), ILLHW, QStringLiteral("names no gateway")},
    };
    for (const InitCase& c : cases) {
        SetDriverChannel(c.channel);
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << qPrintable(c.channel);
        const QString text = said.Text();
        EXPECT_EQ(text.count('\n'), 1) << qPrintable(text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("libpcan_usb: pcdin"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(c.said)) << qPrintable(text);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "nothing was opened";
    }
}

}  // namespace
