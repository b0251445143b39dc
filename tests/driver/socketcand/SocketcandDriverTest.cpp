// The driver library loaded from beside the test, on socketcand channels: servers of the test's
// own that hold socketcand's dialogue or stray from it, exact frames among broken ones, error
// frames, a lost connection sought again, and the beacons that auto listens for, each with the
// status and the line on standard error that it must give; then the simulator as the server,
// found by its beacon, its own frames of every kind and a real capture played through the link,
// exact and in order (tests/data/n2k-samples).
#include "DriverHarness.h"
#include "ReadLog.h"
#include "ScriptedFarEnd.h"
#include "ScriptedServer.h"
#include "SocketcandBeacon.h"
#include "SocketcandLink.h"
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

QString ChannelOn(uint16_t port, const char* bus = "can0")
{
    return QStringLiteral("socketcand:tcp://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(bus));
}

std::string Frame(const char* id, const char* data)
{
    return std::string("< frame ") + id + " 1502984866.421964 " + data + " >";
}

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

const std::vector<std::string> Dialogue = {"< open can0 >", "< rawmode >"};

class SocketcandDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    LoadedDriver driver;
    CanMsg message{};
};

// Messages that must never become frames; the frames around them must all come, in order.
const char* const BrokenMessages[] = {
    "< frame 09F112CC 1502984866.421964 FF725AFF7FFF7FFD00 >",  // nine bytes
    "< frame 123 1502984866.421964 1A 22 >",                    // BCM mode's spaced bytes
    "< frame 0123 1502984866.421964 00 >",                      // neither kind's digits
    "< frame 123 1502984866.421964 00>",
    "< frame 123 1502984866.42196 00 >",
    "< error unknown command >",
    "< frame 124 1502984866.421964 00",  // no end: what follows it in the same piece is the message
    "\n",
    "junk without a bracket >",
    "< ok >",
};

TEST_F(SocketcandDriver, HoldsTheDialogueThenReadsEveryExactFrameAndNothingOfTheRest)
{
    ScriptedServer server;
    ASSERT_TRUE(server.listening);
    SetDriverChannel(ChannelOn(server.port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(server.Requests(), Dialogue) << "the bus opened, then raw mode, nothing else";
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY);

    std::string stream;
    std::vector<CanMsg> expected;
    uint32_t id = 0x09F11200;
    for (const char* broken : BrokenMessages) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", id);
        stream += Frame(hex, "FF725aff7fff7ffd");
        expected.push_back(Message(id++, MsgTypeExtended, {0xFF, 0x72, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD}));
        stream += broken;
    }
    // A message the reader cuts off at its end, its '>' far beyond: no frame.
    stream += std::string(MaxSocketcandPieceLength + 2 - 24, 'x') + "< frame 125 1.000000 00 " + "yyyy >";
    stream += Frame("7FF", "");
    expected.push_back(Message(0x7FF, MsgTypeStandard, {}));
    stream += std::string(3 << 20, 'A') + ">";  // megabytes without a message's end
    stream += Frame("00000001", "01");
    expected.push_back(Message(0x001, MsgTypeExtended, {0x01}));
    server.Send(stream);

    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << i;
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    CanMsg frame = expected[0];
    EXPECT_EQ(DriverBinding.CAN_Write(&frame), XMTFULL) << "the link never sends on the bus";
    EXPECT_EQ(server.Requests(), Dialogue) << "nor asks anything more";

    // The error frames that socketcand passes on: bus off, then the controller restarted.
    server.Send("< error 040 1502984866.421964 >");
    EXPECT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == (QRCVEMPTY | BUSOFF); }));
    server.Send("< error 100 1502984866.421965 >");
    EXPECT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == QRCVEMPTY; }));
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);

    // Message type 0, standard frames only: the extended ones are let go.
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, 0), 0u);
    server.Send(Frame("09F11200", "00") + Frame("123", "01"));
    const std::vector<CanMsg> standard = ReadFrames(1);
    ASSERT_EQ(standard.size(), 1u);
    EXPECT_EQ(standard[0].Id, 0x123u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

struct InitCase {
    const char* what;
    Script script;
    DriverStatus status;
    QString said;  // the line on standard error after "libpcan_usb: socketcand:<interface>: "
};

TEST_F(SocketcandDriver, InitSaysWhyTheServerDoesNotServeTheBus)
{
    const InitCase cases[] = {
        {"an interface it does not serve", {"< hi >", "< error could not open bus >", ""}, ILLHW,
         QStringLiteral("127.0.0.1 does not serve the interface can0: < error could not open bus > (socketcand serves "
                        "those of its -i option, which its beacon names)")},
        {"no greeting", {Script::Silent, "", ""}, ILLNET,
         QStringLiteral("127.0.0.1 said nothing within 1 s on connecting: is that port socketcand's?")},
        {"another server's words", {"HTTP/1.1 400 Bad Request\r\n\r\n<html>", "", ""}, ILLNET,
         QStringLiteral("127.0.0.1 answered <html> on connecting: is that port socketcand's?")},
        {"a hang-up at the open request", {"< hi >", Script::HangUp, ""}, ILLNET,
         QStringLiteral("127.0.0.1 closed the connection to < open can0 >: is that port socketcand's?")},
        {"no answer to raw mode", {"< hi >", "< ok >", Script::Silent}, ILLNET,
         QStringLiteral("127.0.0.1 said nothing within 1 s to < rawmode >: is that port socketcand's?")},
        {"raw mode refused", {"< hi >", "< ok >", "< error unknown command >"}, ILLNET,
         QStringLiteral("127.0.0.1 answered < error unknown command > to < rawmode >: is that port socketcand's?")},
        {"a flood without a message's end", {std::string(1 << 20, 'A'), "", ""}, ILLNET,
         QStringLiteral("127.0.0.1 answered %1... on connecting: is that port socketcand's?").arg(QString(64, 'A'))},
    };
    for (const InitCase& c : cases) {
        ScriptedServer server(c.script);
        ASSERT_TRUE(server.listening);
        SetDriverChannel(ChannelOn(server.port));
        StandardError said;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << c.what;
        EXPECT_LE(clock.elapsed(), SocketcandLink::AnswerTimeout.count() + 1000) << c.what;
        EXPECT_EQ(said.Text().toStdString(),
                  (QStringLiteral("libpcan_usb: socketcand:tcp://127.0.0.1:%1/can0: ").arg(server.port) + c.said + '\n')
                      .toStdString())
            << c.what;
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << c.what << ": nothing was opened";
    }
}

TEST_F(SocketcandDriver, InitSaysWhatNamesNoServerOrCannotBeReached)
{
    const quint16 free = FreePort();
    const struct {
        QString channel;
        DriverStatus status;
        QString said;
    } cases[] = {
        {ChannelOn(free), ILLNET,
         QStringLiteral("libpcan_usb: socketcand:tcp://127.0.0.1:%1/can0: 127.0.0.1 refused the connection on port %1: "
                        "is the gateway's socketcand enabled on that port?\n").arg(free)},
        {QStringLiteral("socketcand:tcp://127.0.0.1:29536"), ILLHW,
         QStringLiteral("libpcan_usb: socketcand: 'tcp://127.0.0.1:29536' names no server's interface: "
                        "tcp://HOST[:PORT]/<interface>, or auto\n")},
        {QStringLiteral("socketcand:can0"), ILLHW,
         QStringLiteral("libpcan_usb: socketcand: 'can0' names no server's interface: "
                        "tcp://HOST[:PORT]/<interface>, or auto\n")},
    };
    for (const auto& c : cases) {
        SetDriverChannel(c.channel);
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << qPrintable(c.channel);
        EXPECT_EQ(said.Text().toStdString(), c.said.toStdString());
    }
}

TEST_F(SocketcandDriver, ALostConnectionIsSoughtAgainGreetedAgainAndFramesResume)
{
    ScriptedServer server;
    ASSERT_TRUE(server.listening);
    SetDriverChannel(ChannelOn(server.port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    server.Send(Frame("001", "01") + "< frame 002 1.000000");  // and half a message
    ASSERT_EQ(ReadFrames(1).size(), 1u);

    // A server that takes the connection but will not open the bus is not the server back.
    server.SetScript({"< hi >", "< error could not open bus >", ""});
    // From the drop on: a pause lies between the refused dialogue and the next connection,
    // however late this thread sees either.
    QElapsedTimer clock;
    clock.start();
    server.DropClient();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 3; }));
    EXPECT_EQ(Code(DriverBinding.CAN_Status()), ILLNET);

    server.SetScript({});
    ASSERT_TRUE(WaitFor([&] { return server.RawConnections() == 2; }));
    EXPECT_GE(clock.elapsed(), SocketcandLink::ReconnectPause.count() - 100) << "at a modest pace";
    EXPECT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == QRCVEMPTY; }))
        << "back once the server has answered the dialogue, before any frame";
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()), Dialogue);
    server.Send(" 00 >" + Frame("003", "03"));  // the rest of no message of this connection
    const std::vector<CanMsg> read = ReadFrames(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Id, 3u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

// Beacons of socketcand's own form for servers of the test's own.
std::string Beacon(uint16_t port, std::vector<std::string> buses)
{
    std::string beacon = "<CANBeacon name=\"pi\" type=\"SocketCAN\" description=\"socketcand\">\n"
                         "<URL>can://127.0.0.1:" + std::to_string(port) + "</URL>";
    for (const std::string& bus : buses)
        beacon += "<Bus name=\"" + bus + "\"/>";
    return beacon + "</CANBeacon>";
}

TEST_F(SocketcandDriver, AutoTakesTheOneInterfaceThatTheBeaconsName)
{
    ScriptedServer server;
    ASSERT_TRUE(server.listening);
    // Beside the server's own beacon: one that names no interface, one broken, each sent again.
    BeaconSender beacons({Beacon(server.port, {"can0"}), Beacon(server.port + 1, {}), "<CANBeacon name=\"x\">"});
    SetDriverChannel(QStringLiteral("socketcand:auto"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_LE(clock.elapsed(), BeaconListening.count() + 1000);
    EXPECT_EQ(server.Requests(), Dialogue);
    server.Send(Frame("123", "01"));
    EXPECT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(SocketcandDriver, AutoSaysWhenNoInterfaceOrSeveralAreNamed)
{
    const struct {
        std::vector<std::string> beacons;
        DriverStatus status;
        QString said;
    } cases[] = {
        {{}, ILLNET,
         QStringLiteral("no socketcand server's beacon named an interface on UDP port 42000 within 3 s: is it running "
                        "with its beacon, on this computer's network? Or name it: "
                        "socketcand:tcp://HOST[:PORT]/<interface>")},
        {{Beacon(4000, {}), "<CANBeacon>"}, ILLNET,
         QStringLiteral("no socketcand server's beacon named an interface on UDP port 42000 within 3 s: is it running "
                        "with its beacon, on this computer's network? Or name it: "
                        "socketcand:tcp://HOST[:PORT]/<interface>")},
        {{Beacon(4000, {"can0", "can1"}), Beacon(4001, {"can0"})}, ILLHW,
         QStringLiteral("3 interfaces are served: name the one to read, socketcand:tcp://127.0.0.1:4000/can0, "
                        "socketcand:tcp://127.0.0.1:4000/can1, socketcand:tcp://127.0.0.1:4001/can0")},
    };
    SetDriverChannel(QStringLiteral("socketcand:auto"));
    for (const auto& c : cases) {
        BeaconSender beacons(c.beacons);
        StandardError said;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status);
        EXPECT_LE(clock.elapsed(), BeaconListening.count() + 1000);
        EXPECT_EQ(said.Text().toStdString(), ("libpcan_usb: socketcand:auto: " + c.said + '\n').toStdString());
    }
}

// The log's frames through the simulator's server, found on `channel` (the server's own, or
// auto by its beacon), and our link: exactly the log's, in order.
void ExpectPlayedExact(const QString& log, size_t frames, bool byBeacon)
{
    std::ostringstream errors;
    const ReadLog logged = ReadLogFile(log.toStdString(), true, errors);
    ASSERT_EQ(logged.end, LogReader::Result::End) << errors.str();
    ASSERT_EQ(logged.entries.size(), frames);
    const quint16 port = FreePort();
    ServingSimulator simulator(ChannelOn(port), log, "socketcand serving");  // of can0
    ASSERT_TRUE(simulator.Serving());
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    SetDriverChannel(byBeacon ? QStringLiteral("socketcand:auto") : ChannelOn(port));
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

TEST(SocketcandSimulator, FoundByItsBeaconServesFramesOfEveryKindExactAndInOrder)
{
    QTemporaryFile log;
    ASSERT_TRUE(log.open());
    log.write("(1.000000) can0 09F11200#0102030405060708\n"
              "(1.000100) can0 7FF#\n"
              "(1.000200) can0 123#0A\n"
              "(1.000300) can0 1FFFFFFF#FFFFFFFFFFFFFFFF\n"
              "(1.000400) can0 000#AA\n"
              "(1.000500) can0 00000000#\n");
    log.close();
    ExpectPlayedExact(log.fileName(), 6, true);
}

TEST(SocketcandSimulator, ARealCaptureServedReachesTheLinkExact)
{
    const QString capture = QStringLiteral(VEILLE_BUS_SAMPLES "/candumpSample3.txt");
    ExpectPlayedExact(capture, 2368, false);
}

}  // namespace
