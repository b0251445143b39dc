// The driver library loaded from beside the test, on n2kascii channels: a real gateway's capture
// served by a gateway of the test's own among broken lines, datagrams, each trouble a gateway
// gives, the simulator as the gateway, and canboatjs reading the simulator's lines and writing
// lines for our link. Without canboatjs in the build (make test installs it), its tests are
// skipped.
#include "DriverHarness.h"
#include "MessageFrames.h"
#include "N2kAsciiLine.h"
#include "ReadLog.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"
#include "StartedProgram.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Capture = VEILLE_BUS_SAMPLES "/actisense-w2k-n2k.raw";
constexpr const char* BoatFrames = N2KASCII_TESTS "/boat-frames.log";

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

void ExpectSameFrames(const std::vector<CanMsg>& read, const std::vector<CanMsg>& expected)
{
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i << ": " << std::hex << read[i].Id;
}

// The frames of each exact line of `lines`, as a fresh link splits them.
std::vector<CanMsg> FramesOfLines(const QByteArray& lines)
{
    MessageFrames frames;
    std::vector<CanMsg> all;
    N2kAsciiLine parsed;
    for (const QByteArray& line : lines.split('\n')) {
        if (ParseN2kAsciiLine(std::string_view(line.constData(), size_t(line.size())), parsed)) {
            for (const CanMsg& frame : frames.Split(parsed.message))
                all.push_back(frame);
        }
    }
    return all;
}

DriverStatus Code(DriverStatus status) { return status & ERRCODEMASK; }

// A message gateway's N2K ASCII server of the test's own, on a loopback port.
struct TestGateway : LoopbackServer {
    TestGateway() : LoopbackServer(QStringLiteral("n2kascii")) {}
};

class N2kAsciiDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    LoadedDriver driver;
    CanMsg message{};
};

// Lines that must never become frames, each ended by LF so that the reader finds the next line.
const char* const BrokenLines[] = {
    "A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFF\n",                            // half a byte
    "A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFG\n",                           // a bad digit
    "A000057.055 09FF8 0FF00 3F9FDCFFFFFFFFFF\n",                           // priority 8
    "A000057.055 09FF7 4FF00 3F9FDCFFFFFFFFFF\n",                           // PGN beyond 18 bits
    "A000057.055 09FF7 0FF00\n",                                            // no payload
    "A000057.055 09FF7 0FF00 3F9FA000057.062 09FF2 1F113 FF8CF4FEFFFFFFFF\n",  // two run together
    "A250057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF\n",                           // no such hour
    "\r\n",
};

TEST_F(N2kAsciiDriver, ARealCaptureServedOverTcpIsItsMessagesSplitAndNothingOfTheRest)
{
    QFile capture(Capture);
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly)) << Capture;
    const QByteArray lines = capture.readAll();
    const std::vector<CanMsg> expected = FramesOfLines(lines);
    // 22 messages: 19 of one frame, 130842 of 28 bytes in 5 fast-packet frames, 130843 of 10 and
    // 130578 of 12 in 2 each.
    ASSERT_EQ(expected.size(), 19u + 5 + 2 + 2);

    TestGateway gateway;
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());
    QByteArray stream;
    size_t broken = 0;
    for (const QByteArray& line : lines.split('\n')) {
        if (line.isEmpty())
            continue;
        stream += line + '\n';
        stream += BrokenLines[broken++ % std::size(BrokenLines)];
    }
    stream += QByteArray(3 << 20, 'A') + "\n";  // megabytes without a line end
    stream += lines.left(lines.indexOf('\n') + 1);
    gateway.Send(stream);

    std::vector<CanMsg> all = expected;
    all.push_back(expected.front());
    ExpectSameFrames(ReadFrames(all.size()), all);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    EXPECT_EQ(DriverBinding.CAN_Write(&all.front()), XMTFULL) << "a gateway is only listened to";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

const QByteArray Heading = "A000000.000 00FF2 1F112 00107AFF7FFF7FFC\n";

TEST_F(N2kAsciiDriver, DatagramsStandAloneAndOnlyTheNamedSenderIsHeard)
{
    const quint16 port = FreePort();
    DatagramSenders senders(port);
    ASSERT_TRUE(senders.Bind());
    SetDriverChannel(QStringLiteral("n2kascii:udp://127.0.0.1:%1").arg(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QByteArray longest = "A000000.000 01FF7 1FF1A " + QByteArray(2 * MaxN2kPayload, 'E') + '\n';
    ASSERT_TRUE(senders.FromNamed(Heading + longest));  // the longest line beside another
    ASSERT_TRUE(senders.FromNamed(Heading.left(20)));   // a line cut off
    ASSERT_TRUE(senders.FromNamed(Heading.mid(20)));    // and its rest
    ASSERT_TRUE(senders.FromOther(Heading));            // another sender
    ASSERT_TRUE(senders.FromNamed(Heading));
    const std::vector<CanMsg> expected = FramesOfLines(Heading + longest + Heading);
    ASSERT_EQ(expected.size(), 1u + 256 + 1) << "a heading, the transport protocol's 256 frames, a heading";
    ExpectSameFrames(ReadFrames(expected.size()), expected);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

TEST_F(N2kAsciiDriver, InitSaysWhyTheGatewayCannotBeReached)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 free = FreePort();
    const struct {
        QString channel;
        DriverStatus status;
        QString said;
    } cases[] = {
        {QStringLiteral("n2kascii:tcp://127.0.0.1:%1").arg(free), ILLNET,
         QStringLiteral("127.0.0.1 refused the connection on port %1: is the gateway's N2K ASCII server enabled on "
                        "that port?").arg(free)},
        {QStringLiteral("n2kascii:udp://:%1").arg(holder.localPort()), NETINUSE,
         QStringLiteral("port %1 is held by another program").arg(holder.localPort())},
        {QStringLiteral("n2kascii:/dev/ttyUSB0"), ILLHW, QStringLiteral("names no gateway")},
        {QStringLiteral("n2kascii:tcp://"), ILLHW, QStringLiteral("names no gateway")},
        // No port: a message gateway's has no default.
        {QStringLiteral("n2kascii:tcp://127.0.0.1"), ILLHW, QStringLiteral("names no gateway")},
        {QStringLiteral("n2kascii:tcp://[::1]"), ILLHW, QStringLiteral("names no gateway")},
    };
    for (const auto& c : cases) {
        SetDriverChannel(c.channel);
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << qPrintable(c.channel);
        const QString text = said.Text();
        EXPECT_EQ(text.count('\n'), 1) << qPrintable(text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("libpcan_usb: n2kascii"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(c.said)) << qPrintable(text);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "nothing was opened";
    }
}

TEST_F(N2kAsciiDriver, ALostConnectionIsSoughtAgainAndFramesResume)
{
    TestGateway gateway;
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());
    gateway.Send(Heading + Heading.left(20));  // and half a line
    ASSERT_EQ(ReadFrames(1).size(), 1u);
    gateway.DropClients();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
    ASSERT_TRUE(gateway.Accept());
    gateway.Send(Heading.mid(20) + Heading);  // the rest of no line of this connection
    ASSERT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "back once the connection has carried a line";
}

std::unique_ptr<Started> Simulator(const QString& channel, const QStringList& more = {})
{
    auto simulator = std::make_unique<Started>(QStringLiteral(VEILLE_BUS_SIM), QStringList{"--channel", channel} + more);
    if (channel.startsWith(QStringLiteral("n2kascii:tcp")))
        WaitFor([&] { return simulator->process.readAllStandardError().contains("serving N2K ASCII lines"); });
    return simulator;
}

class BoatThroughN2kAsciiGateway : public testing::TestWithParam<const char*> {};

// Single frames are their messages and fast-packet frames are joined by the simulator, then split
// again by the link: the frames the bus carried, exact (its sequences start at 0, as the link's
// do), but the 11-bit frame, which a gateway does not carry.
TEST_P(BoatThroughN2kAsciiGateway, ItsFramesComeExactAndInOrder)
{
    std::ostringstream errors;
    const ReadLog log = ReadLogFile(BoatFrames, true, errors);
    ASSERT_EQ(log.end, LogReader::Result::End) << errors.str();
    std::vector<CanMsg> expected;
    for (const LogEntry& entry : log.entries) {
        if (entry.message.MsgType == MsgTypeExtended)
            expected.push_back(entry.message);
    }
    ASSERT_EQ(expected.size(), log.entries.size() - 1);

    const bool tcp = std::string(GetParam()) == "tcp";
    const QString channel = QStringLiteral("n2kascii:%1://127.0.0.1:%2").arg(GetParam()).arg(FreePort());
    std::unique_ptr<Started> simulator;
    if (tcp)
        simulator = Simulator(channel, {"--replay", BoatFrames});
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    SetDriverChannel(channel);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    if (!tcp)  // datagrams reach only a port that already listens
        simulator = Simulator(channel, {"--replay", BoatFrames});
    ExpectSameFrames(ReadFrames(expected.size()), expected);
    ASSERT_TRUE(WaitFor([&] { return simulator->process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator->process.exitCode(), 0);
    CanMsg more;
    EXPECT_NE(DriverBinding.CAN_Read(&more), 0u) << "no frame beyond those sent";
}

INSTANTIATE_TEST_SUITE_P(EachTransport, BoatThroughN2kAsciiGateway, testing::Values("tcp", "udp"));

// The capture's messages, split into frames by the simulator's log reader, joined again by its
// gateway and split by the link: the frames the bus carried for them, exact.
TEST(N2kAsciiReplay, TheSimulatorPlaysARealCaptureAsItsMessagesFrames)
{
    QFile capture(Capture);
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly)) << Capture;
    const std::vector<CanMsg> expected = FramesOfLines(capture.readAll());
    const QString channel = QStringLiteral("n2kascii:tcp://127.0.0.1:%1").arg(FreePort());
    const std::unique_ptr<Started> simulator = Simulator(channel, {"--replay", Capture, "--strict"});
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    SetDriverChannel(channel);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ExpectSameFrames(ReadFrames(expected.size()), expected);
    ASSERT_TRUE(WaitFor([&] { return simulator->process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator->process.exitCode(), 0);
}

TEST(N2kAsciiCanboatjs, ItsParserReadsTheSimulatorsMessagesWhole)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    const quint16 port = FreePort();
    const std::unique_ptr<Started> simulator = Simulator(QStringLiteral("n2kascii:tcp://127.0.0.1:%1").arg(port));
    // Some four seconds of the boat: headings ten a second, one degree more each second, and its
    // heading/track control joined from its fast-packet frames.
    constexpr int Count = 200;
    Started reader = Canboatjs("read-n2kascii.js", {QString::number(port), QString::number(Count)});
    int headings = 0;
    int controls = 0;
    for (int k = 0; k < Count; ++k) {
        const QStringList fields = reader.Line().split(' ');
        ASSERT_EQ(fields.size(), 5) << k << ' ' << qPrintable(QString::fromUtf8(reader.process.readAllStandardError()));
        const QByteArray payload = QByteArray::fromHex(fields[4].toLatin1());
        if (fields[0] == QStringLiteral("127250")) {
            EXPECT_EQ(fields.mid(1, 3), QStringList({"2", "0", "255"})) << "priority, source, destination";
            ASSERT_EQ(payload.size(), 8);
            EXPECT_EQ(uint8_t(payload[0]), headings % 253) << "SID";
            const int sent = int(std::lround(headings / 10 * 3.14159265358979323846 / 180 / 0.0001));
            EXPECT_EQ(uint8_t(payload[1]) | uint8_t(payload[2]) << 8, sent) << "heading " << headings;
            ++headings;
        } else if (fields[0] == QStringLiteral("127237")) {
            EXPECT_EQ(payload.size(), 21) << "the whole message";
            ++controls;
        }
    }
    EXPECT_GE(headings, 20);
    EXPECT_GE(controls, 5);
}

TEST(N2kAsciiCanboatjs, LinesItWritesAreReadAsTheirMessagesFrames)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    // A heading; 126208 of 8 bytes, a fast-packet PGN, in two frames; a request to one device;
    // 300 bytes in the transport protocol's broadcast.
    const QStringList messages = {
        "127250,2,0,255,00107AFF7FFF7FFC", "126208,3,1,35,0102030405060708", "59904,6,1,35,00EE00",
        "130842,7,9,255," + QString(600, 'a'),
    };
    Started writer = Canboatjs("write-n2kascii.js", messages);
    const QString listening = writer.Line();
    ASSERT_TRUE(listening.startsWith(QStringLiteral("port "))) << qPrintable(listening);
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    SetDriverChannel(QStringLiteral("n2kascii:tcp://127.0.0.1:") + listening.mid(5));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const std::vector<CanMsg> read = ReadFrames(1 + 2 + 1 + 1 + 43);
    QByteArray written;
    for (int i = 0; i < messages.size(); ++i)
        written += writer.Line().toLatin1() + '\n';
    const std::vector<CanMsg> expected = FramesOfLines(written);
    ExpectSameFrames(read, expected);
    ASSERT_EQ(expected.size(), 1u + 2 + 1 + 1 + 43);
    EXPECT_EQ(expected[3].Id, 0x18EA2301u) << "the request's destination in its identifier";
}

}  // namespace
