// The driver library loaded from beside the test, on a candump channel: servers of the test's
// own, exact lines and broken ones, and each trouble a server gives, with the status and the line
// on standard error that it must give; then the simulator as the server, its own frames of every
// kind and a real capture played through the link (tests/data/n2k-samples), exact and in order.
#include "CandumpLink.h"
#include "DriverHarness.h"
#include "ReadLog.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

QString ChannelOn(quint16 port) { return QStringLiteral("candump:tcp://127.0.0.1:%1").arg(port); }

QByteArray Line(const char* frame) { return QByteArray("(1502984866.421964) can0 ") + frame + '\n'; }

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

DriverStatus Code(DriverStatus status) { return status & ERRCODEMASK; }

// A server of candump lines of the test's own, on a loopback port.
struct TestServer : LoopbackServer {
    TestServer() : LoopbackServer(QStringLiteral("candump")) {}
};

class CandumpDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    LoadedDriver driver;
    CanMsg message{};
};

// Lines that must never become frames, each ended by LF so that the reader resynchronises after
// it; the frames around them must all come, in order.
const char* const BrokenLines[] = {
    "(1502984866.421964) can0 09F112CC#FF725AFF7FFF7FFD00\n",  // nine bytes
    "(1502984866.421964) can0 20000080#0000000000000000\n",    // an error frame
    "(1502984866.421964) can0 123##10011\n",                   // CAN FD
    "(1502984866.421964) can0 123#00\r\n",                     // CR LF
    "(1502984866.421964) can0 123#00.11\n",
    "(1502984866.421964)can0 123#00\n",
    "(1502984866.421964) can0 123#00 00000000000000000000000000000000000000000000000000000000000\n",  // too long
    "\n",
};

TEST_F(CandumpDriver, ReadsEveryExactLineAndNothingOfTheRest)
{
    TestServer server;
    SetDriverChannel(server.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY);

    QByteArray stream;
    std::vector<CanMsg> expected;
    uint32_t id = 0x09F11200;
    for (const char* broken : BrokenLines) {
        stream += Line(QByteArray::number(id, 16).rightJustified(8, '0').toUpper() + "#FF725aff7fff7ffd");
        expected.push_back(Message(id++, MsgTypeExtended, {0xFF, 0x72, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD}));
        stream += broken;
    }
    stream += Line("7FF#");
    expected.push_back(Message(0x7FF, MsgTypeStandard, {}));
    stream += Line("123#R");
    expected.push_back(Message(0x123, MsgTypeStandard | MsgTypeRemote, {}));
    stream += Line("1FFFFFFF#R8");
    CanMsg remote = Message(0x1FFFFFFF, MsgTypeExtended | MsgTypeRemote, {});
    remote.Len = 8;
    expected.push_back(remote);
    stream += QByteArray(3 << 20, 'A') + "\n";  // megabytes without a line end
    stream += Line("001#01");
    expected.push_back(Message(0x001, MsgTypeStandard, {0x01}));
    server.Send(stream);

    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << i;
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    CanMsg frame = expected[0];
    EXPECT_EQ(DriverBinding.CAN_Write(&frame), XMTFULL) << "a server of lines is only listened to";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);

    // Message type 0, standard frames only: the extended ones are let go.
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, 0), 0u);
    ASSERT_TRUE(server.Accept());
    server.Send(Line("09F11200#00") + Line("123#01"));
    const std::vector<CanMsg> standard = ReadFrames(1);
    ASSERT_EQ(standard.size(), 1u);
    EXPECT_EQ(standard[0].Id, 0x123u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

struct InitCase {
    QString channel;
    DriverStatus status;
    QString said;  // the one line on standard error
};

TEST_F(CandumpDriver, InitSaysWhyTheServerCannotBeReached)
{
    const quint16 free = FreePort();
    const SilentListener silent;
    ASSERT_TRUE(silent.listening);
    const InitCase cases[] = {
        {ChannelOn(free), ILLNET,
         QStringLiteral("libpcan_usb: candump:tcp://127.0.0.1:%1: 127.0.0.1 refused the connection on port %1: "
                        "is the gateway's candump server enabled on that port?\n").arg(free)},
        {ChannelOn(silent.port), ILLNET,
         QStringLiteral("libpcan_usb: candump:tcp://127.0.0.1:%1: 127.0.0.1 did not answer within 4 s: "
                        "is the gateway on, and this computer on its network?\n").arg(silent.port)},
        {QStringLiteral("candump:udp://:2599"), ILLHW,
         QStringLiteral("libpcan_usb: candump: 'udp://:2599' names no server: tcp://HOST[:PORT]\n")},
        {QStringLiteral("candump:tcp://"), ILLHW,
         QStringLiteral("libpcan_usb: candump: 'tcp://' names no server: tcp://HOST[:PORT]\n")},
    };
    for (const InitCase& c : cases) {
        SetDriverChannel(c.channel);
        StandardError said;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << qPrintable(c.channel);
        EXPECT_LE(clock.elapsed(), CandumpLink::ConnectTimeout.count() + 1000) << qPrintable(c.channel);
        EXPECT_EQ(said.Text(), c.said);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "nothing was opened";
    }
}

TEST(CandumpHostNotFound, AHostThatNoNameServiceKnowsIsIllhwWithItsLine)
{
    // In a network namespace of its own, which has no name service to ask.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral(YDRAW_PROBE), QStringLiteral("init"),
                                            QStringLiteral("candump:tcp://sensesp.invalid")});
    ASSERT_TRUE(probe.waitForFinished(BusTimeoutMs));
    const QString said = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(probe.exitCode(), 0) << qPrintable(said);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("0x1400")) << "ILLHW";
    EXPECT_TRUE(said.startsWith(QStringLiteral("libpcan_usb: candump:tcp://sensesp.invalid: no host sensesp.invalid is known (")))
        << qPrintable(said);
    EXPECT_TRUE(said.endsWith(QStringLiteral("): is the gateway's name right, and this computer on its network?\n")))
        << qPrintable(said);
}

TEST_F(CandumpDriver, ALostConnectionIsSoughtAgainAndFramesResume)
{
    TestServer server;
    SetDriverChannel(server.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(server.Accept());
    server.Send(Line("001#01") + "(1502984866.421964) can0 002");  // and half a line
    ASSERT_EQ(ReadFrames(1).size(), 1u);

    for (int loss = 0; loss < 2; ++loss) {
        // First the connection alone ends, then the server goes away and comes back.
        server.DropClients();
        if (loss == 1)
            server.server.close();
        ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLNET);
        if (loss == 1)
            ASSERT_TRUE(server.Listen(server.port));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(server.Accept());
        EXPECT_GE(clock.elapsed(), CandumpLink::ReconnectPause.count() - 50) << "at a modest pace";
        server.Send("#02\n" + Line(loss == 0 ? "003#03" : "004#04"));  // the rest of no line of this connection
        const std::vector<CanMsg> read = ReadFrames(1);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].Id, 3u + loss);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "back once the connection has carried a line";
    }
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

// The log's frames through the simulator's server and our link: exactly the log's, in order.
void ExpectPlayedExact(const QString& log, size_t frames)
{
    std::ostringstream errors;
    const ReadLog logged = ReadLogFile(log.toStdString(), true, errors);
    ASSERT_EQ(logged.end, LogReader::Result::End) << errors.str();
    ASSERT_EQ(logged.entries.size(), frames);
    const quint16 port = FreePort();
    ServingSimulator simulator(ChannelOn(port), log, "serving candump lines");
    ASSERT_TRUE(simulator.Serving());
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    SetDriverChannel(ChannelOn(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const std::vector<CanMsg> read = ReadFrames(frames);
    ASSERT_EQ(read.size(), frames);
    for (size_t i = 0; i < frames; ++i)
        ASSERT_TRUE(Same(read[i], logged.entries[i].message)) << "frame " << i;
    ASSERT_TRUE(WaitFor([&] { return simulator.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator.process.exitCode(), 0);
    CanMsg more;
    EXPECT_NE(DriverBinding.CAN_Read(&more), 0u) << "no frame beyond those sent";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST(CandumpSimulator, ServesFramesOfEveryKindExactAndInOrder)
{
    QTemporaryFile log;
    ASSERT_TRUE(log.open());
    log.write("(1.000000) can0 09F11200#0102030405060708\n"
              "(1.000100) can0 7FF#\n"
              "(1.000200) can0 123#R\n"
              "(1.000300) can0 1FFFFFFF#R8\n"
              "(1.000400) can0 000#AA\n"
              "(1.000500) can0 00000000#\n");
    log.close();
    ExpectPlayedExact(log.fileName(), 6);
}

TEST(CandumpSimulator, ARealCaptureServedReachesTheLinkExact)
{
    const QString capture = QStringLiteral(VEILLE_BUS_SAMPLES "/candumpSample3.txt");
    ExpectPlayedExact(capture, 2368);
}

}  // namespace
