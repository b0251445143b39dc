// The driver library loaded from beside the test, on ikonvert channels to a scripted far end
// (ScriptedGateway.h): the set-up's commands in order and nothing passed before it, each message
// as the frames the bus carried, the real capture played whole, a NAK and a silent gateway said,
// the USB gateway pulled out and the NavLink2's connection lost and found again; and the
// simulator's iKonvert, whose messages come back as the frames it joined them from and which
// canboatjs reads as the same messages.
#include "DriverHarness.h"
#include "IkonvertLine.h"
#include "MessageFrames.h"
#include "ScriptedGateway.h"
#include "StandardError.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using Transport = ScriptedGateway::Transport;

const std::string Ack = "\r\n";
const std::string Heading = "!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=\r\n";

// What an iKonvert answers, a message passed before it is on the bus among the answers.
ScriptedGateway::Script UsbGateway()
{
    return {{"$PDGY,N2NET_OFFLINE", Heading + "$PDGY,ACK,N2NET_OFFLINE\r\n"},
            {"$PDGY,N2NET_INIT,ALL", "$PDGY,000000,,,,,,\r\n" + Heading + "$PDGY,ACK,N2NET_INIT,ALL\r\n"}};
}

// What a NavLink2 answers, as canboatjs awaits it.
ScriptedGateway::Script NavLink2()
{
    return {{"$PDGY,N2NET_OFFLINE", Heading + "$PDGY,TEXT,Digital_Yacht_Navlink2\r\n"},
            {"$PDGY,N2NET_MODE,15", "$PDGY,ACK,N2NET_MODE\r\n"},
            {"$PDGY,N2NET_INIT,ALL", Heading + "$PDGY,ACK,N2NET_INIT,ALL\r\n"}};
}

// The frames the bus carried for the messages of `lines`, split as a fresh link splits them.
std::vector<CanMsg> FramesOf(std::string_view lines, MessageFrames& frames)
{
    std::vector<CanMsg> expected;
    for (size_t end; (end = lines.find('\n')) != std::string_view::npos; lines.remove_prefix(end + 1)) {
        std::string_view line = lines.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        IkonvertMessage message;
        if (ParseIkonvertMessage(line, message)) {
            for (const CanMsg& frame : frames.Split(message.message))
                expected.push_back(frame);
        }
    }
    return expected;
}

void ExpectSame(const std::vector<CanMsg>& read, const std::vector<CanMsg>& expected)
{
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(read[i].Id, expected[i].Id) << "frame " << i;
        ASSERT_EQ(read[i].MsgType, expected[i].MsgType) << "frame " << i;
        ASSERT_EQ(read[i].Len, expected[i].Len) << "frame " << i;
        ASSERT_EQ(std::memcmp(read[i].Data, expected[i].Data, read[i].Len), 0) << "frame " << i;
    }
}

class IkonvertDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }
    void TearDown() override { DriverBinding.CAN_Close(); }

    DriverStatus Init(const std::string& interface)
    {
        SetDriverChannel(QString::fromStdString("ikonvert:" + interface));
        StandardError error;
        const DriverStatus status = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
        said = error.Text();
        return status;
    }

    // Writes `lines` and reads the frames of their messages: exactly those, in order.
    void ExpectFramesOf(ScriptedGateway& gateway, std::string_view lines)
    {
        const std::vector<CanMsg> expected = FramesOf(lines, split);
        ASSERT_TRUE(gateway.Write(lines));
        ExpectSame(ReadFrames(expected.size()), expected);
        CanMsg extra;
        EXPECT_EQ(DriverBinding.CAN_Read(&extra), QRCVEMPTY);
    }

    LoadedDriver driver;
    MessageFrames split;
    QString said;
};

// Two messages of one fast-packet PGN count its sequence on; a message of 9 bytes and one of 2.
const std::string Messages = "!PDGY,129029,3,2,255,482.233,UJ9FbviaI/////////9//////////3//////////fwD8AIgTiBMAAAAAAQAAAAA=\r\n"
                             "!PDGY,126208,3,2,1,482.300,AQEBAgMEBQY=\r\n"
                             "!PDGY,126208,3,2,1,482.301,AQEBAgMEBQY=\r\n"
                             "!PDGY,59904,6,1,35,482.302,AO4A\r\n"
                             "!PDGY,127245,2,3,255,482.303,AAECAwQFBgcI\r\n"
                             "$PDGY,000000,4,,5,482,1,0\r\n";

TEST_F(IkonvertDriver, SetUpCommandsAreAwaitedInTurnAndNothingIsPassedBeforeThem)
{
    struct Case {
        Transport transport;
        ScriptedGateway::Script script;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {Transport::Pty, UsbGateway(), {"$PDGY,N2NET_OFFLINE", "$PDGY,N2NET_INIT,ALL"}},
        {Transport::Tcp, NavLink2(), {"$PDGY,N2NET_OFFLINE", "$PDGY,N2NET_MODE,15", "$PDGY,N2NET_INIT,ALL"}},
    };
    for (const Case& c : cases) {
        ScriptedGateway gateway(c.transport, c.script);
        split = MessageFrames();
        ASSERT_EQ(Init(gateway.interface), 0u) << said.toStdString();
        EXPECT_EQ(gateway.Commands(), c.commands);
        // The messages among the answers are none of the frames.
        ExpectFramesOf(gateway, Messages);
        CanMsg frame{};
        EXPECT_EQ(DriverBinding.CAN_Write(&frame), XMTFULL);
        DriverBinding.CAN_Close();
    }
}

// A message in the same read as an earlier command's answer, after it, came before the gateway
// passed every PGN: no frame. One after the last answer is the first frame.
TEST_F(IkonvertDriver, MessagesAfterAnEarlierAnswerAreNoFramesThoseAfterTheLastAre)
{
    const std::string other = "!PDGY,59904,6,1,35,482.302,AO4A\r\n";
    struct Case {
        Transport transport;
        ScriptedGateway::Script script;
    };
    const Case cases[] = {
        {Transport::Pty,
         {{"$PDGY,N2NET_OFFLINE", "$PDGY,ACK,N2NET_OFFLINE\r\n" + Heading + Heading},
          {"$PDGY,N2NET_INIT,ALL", Heading + "$PDGY,ACK,N2NET_INIT,ALL\r\n" + other}}},
        {Transport::Tcp,
         {{"$PDGY,N2NET_OFFLINE", "$PDGY,TEXT,Digital_Yacht_Navlink2\r\n" + Heading},
          {"$PDGY,N2NET_MODE,15", "$PDGY,ACK,N2NET_MODE\r\n" + Heading + Heading},
          {"$PDGY,N2NET_INIT,ALL", Heading + "$PDGY,ACK,N2NET_INIT,ALL\r\n" + other}}},
    };
    for (const Case& c : cases) {
        ScriptedGateway gateway(c.transport, c.script);
        split = MessageFrames();
        ASSERT_EQ(Init(gateway.interface), 0u) << said.toStdString();
        const std::vector<CanMsg> expected = FramesOf(other + Heading, split);
        ASSERT_TRUE(gateway.Write(Heading));
        ExpectSame(ReadFrames(expected.size()), expected);
        CanMsg extra;
        EXPECT_EQ(DriverBinding.CAN_Read(&extra), QRCVEMPTY);
        DriverBinding.CAN_Close();
    }
}

TEST_F(IkonvertDriver, MalformedLinesAreNoFrameAndLoseNothingAfterThem)
{
    ScriptedGateway gateway(Transport::Pty, UsbGateway());
    ASSERT_EQ(Init(gateway.interface), 0u) << said.toStdString();
    const std::string endless(3 * MaxIkonvertLineLength, 'A');
    ExpectFramesOf(gateway, "!PDGY,127250,2,3,255,485.564,Ai20AAAAAAE=$PDGY,000000,3,,5,485,1,0\r\n"
                            "!PDGY,127250,2,3\r\n"
                            "!PDGY,127250,2,3,255,481.734,2C20AAAAAAE\r\n"
                            "!PDGY,127250,9,3,255,481.734,2C20AAAAAAE=\r\n"
                            "!PDGY,127250,2,3,255,481.734," + endless + "\r\n" +
                                Heading + "!PDGY," + endless + "\n" + Heading);
}

TEST_F(IkonvertDriver, TheRealCapturePlayedGivesExactlyItsMessagesSplit)
{
    std::ifstream file(VEILLE_BUS_SAMPLES "/ikonvert.log", std::ios::binary);
    ASSERT_TRUE(file);
    const std::string capture((std::istreambuf_iterator<char>(file)), {});
    ScriptedGateway gateway(Transport::Pty, UsbGateway());
    ASSERT_EQ(Init(gateway.interface), 0u) << said.toStdString();
    // A hundred lines at a time: their frames fit in the receive queue.
    size_t start = 0;
    size_t frames = 0;
    while (start < capture.size()) {
        size_t end = start;
        for (int lines = 0; lines < 100 && end != std::string::npos; ++lines)
            end = capture.find('\n', end + 1);
        end = end == std::string::npos ? capture.size() : end + 1;
        const std::string_view lines = std::string_view(capture).substr(start, end - start);
        const std::vector<CanMsg> expected = FramesOf(lines, split);
        ASSERT_TRUE(gateway.Write(lines));
        const std::vector<CanMsg> read = ReadFrames(expected.size());
        ASSERT_NO_FATAL_FAILURE(ExpectSame(read, expected)) << "in the lines from byte " << start;
        frames += read.size();
        start = end;
    }
    CanMsg extra;
    EXPECT_EQ(DriverBinding.CAN_Read(&extra), QRCVEMPTY);
    EXPECT_GT(frames, 8923u);
}

TEST_F(IkonvertDriver, EachFaultOfSettingUpIsAStatusAndOneLineThatSaysWhy)
{
    struct Case {
        Transport transport;
        ScriptedGateway::Script script;
        DriverStatus status;
        QString line;
    };
    const Case cases[] = {
        {Transport::Pty,
         {{"$PDGY,N2NET_OFFLINE", "$PDGY,ACK,N2NET_OFFLINE\r\n"}, {"$PDGY,N2NET_INIT,ALL", "$PDGY,NAK,5,Unknown command\r\n"}},
         ILLNET, "the gateway refused $PDGY,N2NET_INIT,ALL: NAK,5,Unknown command"},
        {Transport::Pty, {}, ILLHW, "no answer to $PDGY,N2NET_OFFLINE within 1 s: not an iKonvert"},
        // An answer to another command is none.
        {Transport::Pty, {{"$PDGY,N2NET_OFFLINE", "$PDGY,ACK,N2NET_INIT,ALL\r\n"}}, ILLHW,
         "no answer to $PDGY,N2NET_OFFLINE within 1 s"},
        {Transport::Tcp, {{"$PDGY,N2NET_OFFLINE", "$PDGY,TEXT,Digital_Yacht_Navlink2\r\n"}}, ILLNET,
         "no answer to $PDGY,N2NET_MODE,15 within 1 s"},
    };
    for (const Case& c : cases) {
        ScriptedGateway gateway(c.transport, c.script);
        EXPECT_EQ(Init(gateway.interface), c.status) << said.toStdString();
        EXPECT_TRUE(said.contains(c.line)) << said.toStdString();
        EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    }
    const std::pair<std::string, DriverStatus> unusable[] = {
        {"/dev/no-such-gateway", ILLHW}, {"tcp://127.0.0.1", ILLHW}, {"udp://:1456", ILLHW}, {"/dev/null", ILLHW}};
    for (const auto& [interface, status] : unusable) {
        EXPECT_EQ(Init(interface), status) << interface;
        EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    }
}

TEST_F(IkonvertDriver, PulledOutSaysIllhwUntilClose)
{
    ScriptedGateway gateway(Transport::Pty, UsbGateway());
    ASSERT_EQ(Init(gateway.interface), 0u) << said.toStdString();
    ExpectFramesOf(gateway, Heading);
    gateway.Hang();
    CanMsg message;
    EXPECT_TRUE(WaitFor([&] { return DriverBinding.CAN_Read(&message) == (QRCVEMPTY | ILLHW); }));
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY | ILLHW);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(IkonvertDriver, TheNavLink2IsSetUpAgainOnEachNewConnection)
{
    ScriptedGateway gateway(Transport::Tcp, NavLink2());
    ASSERT_EQ(Init(gateway.interface), 0u) << said.toStdString();
    gateway.Hang();
    CanMsg message;
    EXPECT_TRUE(WaitFor([&] { return DriverBinding.CAN_Status() == (QRCVEMPTY | ILLNET); }));
    EXPECT_TRUE(WaitFor([&] { return gateway.Connections() == 2 && DriverBinding.CAN_Status() == QRCVEMPTY; }));
    EXPECT_EQ(gateway.Commands().size(), 6u);
    split = MessageFrames();
    ExpectFramesOf(gateway, Messages);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

// The simulator as an iKonvert on a pseudo-terminal, or a NavLink2 on a port of this machine,
// playing `log`; stopped when the test ends.
class SimulatedIkonvert {
public:
    SimulatedIkonvert(Transport transport, const QString& log)
    {
        const uint16_t port = transport == Transport::Tcp ? FreePort() : 0;
        const QString channel = port != 0 ? QString("ikonvert:tcp://127.0.0.1:%1").arg(port) : QString("ikonvert:pty");
        process_.start(VEILLE_BUS_SIM, {"--channel", channel, "--replay", log});
        const QByteArray prefix = "veille-bus-sim: iKonvert on ";
        WaitFor([&] {
            output_ += process_.readAllStandardOutput();
            errors_ += process_.readAllStandardError();
            const qsizetype at = output_.indexOf(prefix);
            const qsizetype end = output_.indexOf('\n', at);
            if (at >= 0 && end > at)
                path = output_.mid(at + prefix.size(), end - at - prefix.size()).toStdString();
            if (port != 0 && errors_.contains("NavLink2 serving"))
                path = "tcp://127.0.0.1:" + std::to_string(port);
            return !path.empty() || process_.state() == QProcess::NotRunning;
        });
    }
    ~SimulatedIkonvert()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(BusTimeoutMs);
        }
    }
    // What it said on standard error, once it has ended.
    QString Said()
    {
        process_.waitForFinished(BusTimeoutMs);
        return QString::fromUtf8(errors_ + process_.readAllStandardError());
    }

    // The ikonvert channel's interface that reaches it.
    std::string path;

private:
    QProcess process_;
    QByteArray output_;
    QByteArray errors_;
};

// Messages of each kind, with frames that join into none among their frames in a log: an 11-bit
// one, and a fast packet's frame out of turn.
struct BusLog {
    BusLog()
    {
        MessageFrames splitter;
        unsigned milliseconds = 0;
        const auto logFrame = [&](const CanMsg& frame, bool extended) {
            char text[64];
            std::snprintf(text, sizeof text, extended ? "(0.%06u) can0 %08X#" : "(0.%06u) can0 %03X#",
                          1000 * milliseconds++, unsigned(frame.Id));
            log += text;
            for (int i = 0; i < frame.Len; ++i) {
                std::snprintf(text, sizeof text, "%02X", frame.Data[i]);
                log += text;
            }
            log += '\n';
        };
        for (const N2kMessage& message : messages) {
            for (const CanMsg& frame : splitter.Split(message)) {
                frames.push_back(frame);
                logFrame(frame, true);
            }
            logFrame(CanMsg{0x123, MsgTypeStandard, 1, {7}}, false);
            logFrame(CanMsg{0x0DF80503, MsgTypeExtended, 8, {0x25, 1, 2, 3, 4, 5, 6, 7}}, true);
        }
        QFile file(files.filePath("bus.log"));
        file.open(QIODevice::WriteOnly);
        file.write(log.data(), static_cast<qint64>(log.size()));
        path = file.fileName();
    }

    const std::vector<uint8_t> position = std::vector<uint8_t>(47, 0x5A);
    const std::vector<uint8_t> eight = {1, 1, 1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> request = {0x00, 0xEE, 0x00};
    const std::vector<uint8_t> heading = {0xD8, 0x2D, 0xB4, 0, 0, 0, 0, 1};
    const std::vector<N2kMessage> messages = {{2, 127250, 3, 255, heading.data(), heading.size()},
                                              {3, 129029, 2, 255, position.data(), position.size()},
                                              {3, 126208, 2, 1, eight.data(), eight.size()},
                                              {6, 59904, 1, 35, request.data(), request.size()},
                                              {3, 129029, 2, 255, position.data(), position.size()}};
    std::vector<CanMsg> frames;
    std::string log;
    QTemporaryDir files;
    QString path;
};

// The link reads exactly the messages' frames, in order, from the simulator's iKonvert and
// NavLink2, each silent until the link has put it on the bus.
TEST_F(IkonvertDriver, TheSimulatorsGatewaysPassTheBusMessagesTheyJoin)
{
    for (const Transport transport : {Transport::Pty, Transport::Tcp}) {
        const BusLog bus;
        SimulatedIkonvert gateway(transport, bus.path);
        ASSERT_FALSE(gateway.path.empty());
        ASSERT_EQ(Init(gateway.path), 0u) << said.toStdString();
        ExpectSame(ReadFrames(bus.frames.size()), bus.frames);
        const QString simulatorSaid = gateway.Said();
        EXPECT_TRUE(simulatorSaid.contains("left out 5 frames that a gateway does not carry")) << simulatorSaid.toStdString();
        DriverBinding.CAN_Close();
    }
}

// canboatjs reads the simulator's lines as the same messages.
TEST_F(IkonvertDriver, CanboatjsReadsTheSimulatorsLinesAsTheSameMessages)
{
    if (!QFileInfo::exists(CANBOATJS_MODULES "/@canboat/canboatjs"))
        GTEST_SKIP() << "canboatjs is not installed: make peers";
    const BusLog bus;
    SimulatedIkonvert gateway(Transport::Pty, bus.path);
    ASSERT_FALSE(gateway.path.empty());
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", CANBOATJS_MODULES);
    reader.setProcessEnvironment(environment);
    reader.start(NODE_EXE, {CANBOATJS_SCRIPTS "/read-ikonvert.js", QString::fromStdString(gateway.path),
                            QString::number(bus.messages.size())});
    ASSERT_TRUE(reader.waitForFinished(BusTimeoutMs)) << "canboatjs did not read every message";
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    QStringList expected;
    for (const N2kMessage& message : bus.messages)
        expected << QString("%1 %2 %3 %4 %5")
                        .arg(message.pgn)
                        .arg(message.priority)
                        .arg(message.source)
                        .arg(message.destination)
                        .arg(QByteArray(reinterpret_cast<const char*>(message.payload), qsizetype(message.length)).toHex());
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
}

}  // namespace
