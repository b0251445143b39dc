// The driver library loaded from beside the test, on a ydraw channel: gateways of the test's own
// over TCP, UDP and a pseudo-terminal, exact lines and broken ones, and each trouble a gateway
// gives, with the status and the line on standard error that it must give.
#include "DriverHarness.h"
#include "DriverInProcess.h"
#include "KernelFaults.h"
#include "OtherProgram.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"
#include "WithoutCapabilities.h"
#include "YdRawLink.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

QByteArray Line(uint32_t id, const char* bytes)
{
    return QByteArray("12:00:00.000 R ") + QByteArray::number(id, 16).rightJustified(8, '0').toUpper() + ' ' +
           bytes + "\r\n";
}

CanMsg Message(uint32_t id, std::vector<uint8_t> data)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = MsgTypeExtended;
    message.Len = static_cast<uint8_t>(data.size());
    std::memcpy(message.Data, data.data(), data.size());
    return message;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, 8) == 0;
}

DriverStatus Code(DriverStatus status) { return status & ERRCODEMASK; }

// A gateway's RAW server of the test's own, on a loopback port.
struct TestGateway : LoopbackServer {
    explicit TestGateway(const QHostAddress& at = QHostAddress::LocalHost) : LoopbackServer(QStringLiteral("ydraw"), at) {}
};

class YdRawDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    LoadedDriver driver;
    CanMsg message{};
};

// Lines that must never become frames: each ends in LF, so that the reader resynchronises after
// it. The frames around them must all come, in order.
const char* const BrokenLines[] = {
    "12:00:00.000 R 09F11213 00 01 02 03 04 05 06 07 08\r\n",  // nine bytes
    "12:00:00.000 R 20000000 00\r\n",                          // above 29 bits
    "12:00:00.000 R 09F1121G 00\r\n",                          // a bad digit
    "12:00:00.000 09F11213 00\r\n",                            // no direction
    "12:00:00.000 R 09F11213\r\n",                             // no data
    "12:00:00.000 R 09F11213 00 16\n",                         // LF alone
    "12:00:00.000 R 09F11213 00\r16\r\n",                      // CR without LF
    "12:00:00.000 R 09F11213 00 16 3A FF 7F FF 7F FD 00 00 00 00 00 00 00 00 00\r\n",  // too long
    "\r\n",
    "\n",
};

TEST_F(YdRawDriver, ReadsEveryExactLineOverTcpAndNothingOfTheRest)
{
    TestGateway gateway;
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY);

    QByteArray stream;
    std::vector<CanMsg> expected;
    uint32_t id = 0x09F11200;
    for (const char* broken : BrokenLines) {
        stream += Line(id, "00 16 3a ff 7f ff 7f fd");  // lower case, as canboatjs writes
        expected.push_back(Message(id++, {0x00, 0x16, 0x3A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD}));
        stream += broken;
    }
    stream += QByteArray("12:00:00.000 R 09F11213 00", 26) + QByteArray(1, '\0') + " 16\r\n";  // a NUL byte
    stream += "12:00:00.000 T 1FFFFFFF 0A\r\n";  // sent by the gateway itself: a frame on the bus
    expected.push_back(Message(0x1FFFFFFF, {0x0A}));
    stream += QByteArray(3 << 20, 'A') + "\r\n";  // megabytes without a line end
    stream += Line(0x123, "01");
    expected.push_back(Message(0x123, {0x01}));
    gateway.Send(stream);

    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << i;
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    CanMsg frame = expected[0];
    EXPECT_EQ(DriverBinding.CAN_Write(&frame), XMTFULL) << "a gateway is only listened to";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

// The receive buffer of the driver's UDP socket on `port`, in bytes; 0 without one.
int DatagramReceiveBuffer(quint16 port)
{
    return ReceiveBufferOfSocket([port](int fd) {
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in6 bound{};  // the port stands where it does in an IPv4 address
        socklen_t boundLength = sizeof bound;
        return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0 && ntohs(bound.sin6_port) == port;
    });
}

TEST_F(YdRawDriver, DatagramsStandAloneAndOnlyTheNamedSenderIsHeard)
{
    const quint16 port = FreePort();
    DatagramSenders senders(port);
    ASSERT_TRUE(senders.Bind());

    SetDriverChannel(QStringLiteral("ydraw:udp://127.0.0.1:%1").arg(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    // About a second of a full bus, a line a datagram, as a process with CAP_NET_ADMIN has it.
    EXPECT_GE(DatagramReceiveBuffer(port), 3731 * 832) << "the receive buffer";
    const QByteArray cut = Line(4, "04 04 04");
    ASSERT_TRUE(senders.FromNamed(Line(1, "01") + Line(2, "02 02")));           // two lines in one
    ASSERT_TRUE(senders.FromNamed(Line(3, "03") + cut.left(20)));               // a line cut off
    ASSERT_TRUE(senders.FromNamed(cut.mid(20)));                                // and its rest
    ASSERT_TRUE(senders.FromOther(Line(5, "05")));                              // another sender
    ASSERT_TRUE(senders.FromNamed(Line(6, "06") + "12:00:00.000 R 00000007"));  // no line end
    ASSERT_TRUE(senders.FromNamed(Line(8, "08")));
    std::vector<CanMsg> read = ReadFrames(4);
    ASSERT_EQ(read.size(), 4u);
    const uint32_t expectedIds[] = {1, 2, 3, 6};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(read[i].Id, expectedIds[i]) << i;
    EXPECT_TRUE(Same(read[1], Message(2, {0x02, 0x02})));
    read = ReadFrames(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Id, 8u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);

    SetDriverChannel(QStringLiteral("ydraw:udp://:%1").arg(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(senders.FromOther(Line(5, "05")));
    read = ReadFrames(1);
    ASSERT_EQ(read.size(), 1u) << "any sender, when none is named";
    EXPECT_EQ(read[0].Id, 5u);
}

struct FloodCase {
    const char* channel;  // of the port
    bool unload;          // ended by unloading the library rather than by CAN_Close
};

TEST(YdRawDatagramFlood, CloseAndUnloadingReturnWhileDatagramsKeepComing)
{
    // Datagrams taken, or dropped as from another sender than the one named, for as long as the
    // call lasts.
    const FloodCase cases[] = {
        {"ydraw:udp://:%1", false},
        {"ydraw:udp://127.0.0.2:%1", false},
        {"ydraw:udp://:%1", true},
    };
    for (const FloodCase& c : cases) {
        LoadedDriver driver;
        ASSERT_TRUE(driver.bound);
        const quint16 port = FreePort();
        const QString channel = QString::fromLatin1(c.channel).arg(port);
        SetDriverChannel(channel);
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u) << qPrintable(channel);
        std::optional<WithKernelFault> flood(KernelFault::EndlessDatagrams);
        QUdpSocket sender;
        ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
        const QByteArray line = Line(0x09F11213, "00 16 3A FF 7F FF 7F FD");
        ASSERT_EQ(sender.writeDatagram(line, QHostAddress::LocalHost, port), line.size());
        ASSERT_TRUE(WaitFor([] { return WithKernelFault::Met(); }));

        std::future<void> ended = std::async(std::launch::async, [&c] {
            if (c.unload)
                ReleaseDriver();
            else
                DriverBinding.CAN_Close();
        });
        const bool returned = ended.wait_for(10s) == std::future_status::ready;
        flood.reset();
        ended.get();
        EXPECT_TRUE(returned) << qPrintable(channel) << (c.unload ? ": unloading" : ": CAN_Close")
                              << " returned only once the flood had ended";
    }
}

struct InitCase {
    QString channel;
    DriverStatus status;
    const char* said;  // in the one line on standard error
};

TEST_F(YdRawDriver, InitSaysWhyTheGatewayCannotBeReached)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 free = FreePort();
    const InitCase cases[] = {
        {QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(free), ILLNET,
         "127.0.0.1 refused the connection on port %1: is the gateway's RAW server enabled on that port?"},
        {QStringLiteral("ydraw:udp://:%1").arg(holder.localPort()), NETINUSE, "port %1 is held by another program"},
        {QStringLiteral("ydraw:/dev/no-such-gateway0"), ILLHW, "/dev/no-such-gateway0: no such device"},
        {QStringLiteral("ydraw:/dev/null"), ILLHW, "/dev/null: not a serial device"},
        {QStringLiteral("ydraw:tcp://"), ILLHW, "names no gateway"},
        {QStringLiteral("ydraw:udp://127.0.0.1"), ILLHW, "names no gateway"},
        {QStringLiteral("ydraw:ttyACM0"), ILLHW, "names no gateway"},
    };
    for (const InitCase& c : cases) {
        SetDriverChannel(c.channel);
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << qPrintable(c.channel);
        const QString text = said.Text();
        QString expected = QString::fromLatin1(c.said);
        if (expected.contains(QStringLiteral("%1")))
            expected = expected.arg(c.channel.contains(QStringLiteral("udp")) ? holder.localPort() : free);
        EXPECT_EQ(text.count('\n'), 1) << qPrintable(text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("libpcan_usb: ydraw"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(expected)) << qPrintable(text);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "nothing was opened";
    }
}

TEST_F(YdRawDriver, AGatewayThatDoesNotAnswerIsGivenUpWithinTheBound)
{
    const SilentListener silent(INADDR_LOOPBACK, 0);
    ASSERT_TRUE(silent.listening);
    const QString channel = QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(silent.port);
    SetDriverChannel(channel);
    StandardError said;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), ILLNET);
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(said.Text(), QStringLiteral("libpcan_usb: %1: 127.0.0.1 did not answer within 4 s: is the gateway on, "
                                          "and this computer on its network?\n").arg(channel));
    std::printf("CAN_Init gave up on a silent gateway after %lld ms\n", static_cast<long long>(waited));
    EXPECT_GE(waited, YdRawLink::ConnectTimeout.count() - 50);
}

// The driver in a probe of its own with a private /etc/hosts (in a mount namespace of its own),
// so that a gateway's name has the addresses that the test gives it, and changes them.
class NamedGatewayProbe {
public:
    NamedGatewayProbe(const QByteArray& hosts, quint16 port)
    {
        hosts_.open();
        Name(hosts);
        probe_.start(QStringLiteral("unshare"),
                     {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$1\" watch \"$2\""), hosts_.fileName(),
                      QCoreApplication::applicationDirPath() + "/ydraw_probe",
                      QStringLiteral("ydraw:tcp://gw.test:%1").arg(port)});
    }
    ~NamedGatewayProbe()
    {
        probe_.kill();
        probe_.waitForFinished(BusTimeoutMs);
    }
    // Rewritten in place: the file that the probe sees as its /etc/hosts.
    void Name(const QByteArray& hosts)
    {
        QFile file(hosts_.fileName());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(hosts);
    }
    // Whether the probe says `line`, passing over what it says before, before it ends.
    bool Says(const QByteArray& line)
    {
        bool said = false;
        WaitFor([&] {
            while (!said && probe_.canReadLine())
                said = probe_.readLine().trimmed() == line;
            return said || probe_.state() == QProcess::NotRunning;
        });
        return said;
    }

private:
    QTemporaryFile hosts_;
    QProcess probe_;
};

const QHostAddress Loopback2(QStringLiteral("127.0.0.2"));
const QHostAddress Loopback3(QStringLiteral("127.0.0.3"));

TEST(YdRawGatewayName, EveryAddressOfItsNameIsTriedInTurnWithinTheBound)
{
    // The first address of the name serves nothing: it refuses, or it does not answer at all.
    for (const bool firstSilent : {false, true}) {
        TestGateway gateway(Loopback3);
        ASSERT_TRUE(gateway.server.isListening());
        std::optional<SilentListener> silent;
        if (firstSilent)
            silent.emplace(INADDR_LOOPBACK + 1, gateway.port);
        NamedGatewayProbe probe("127.0.0.2 gw.test\n127.0.0.3 gw.test\n", gateway.port);
        EXPECT_TRUE(probe.Says("open 0x0")) << (firstSilent ? "a first address silent" : "a first address refusing");
        ASSERT_TRUE(gateway.Accept());
        gateway.Send(Line(1, "01"));
        EXPECT_TRUE(probe.Says("frame 1"));
    }
}

TEST(YdRawGatewayName, ItIsResolvedAgainAtEachReconnection)
{
    // The gateway comes back at another address under its name, as after a new DHCP lease.
    TestGateway gateway(Loopback2);
    ASSERT_TRUE(gateway.server.isListening());
    NamedGatewayProbe probe("127.0.0.2 gw.test\n", gateway.port);
    ASSERT_TRUE(probe.Says("open 0x0"));
    ASSERT_TRUE(gateway.Accept());
    gateway.Send(Line(1, "01"));
    ASSERT_TRUE(probe.Says("frame 1"));

    probe.Name("127.0.0.3 gw.test\n");
    gateway.DropClients();
    gateway.server.close();
    ASSERT_TRUE(gateway.Listen(gateway.port, Loopback3));
    ASSERT_TRUE(gateway.Accept()) << "sought at its new address";
    gateway.Send(Line(2, "02"));
    EXPECT_TRUE(probe.Says("frame 2"));
}

TEST(YdRawHostNotFound, AHostThatNoNameServiceKnowsIsIllhwWithItsLine)
{
    // In a network namespace of its own, which has no name service to ask.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QCoreApplication::applicationDirPath() + "/ydraw_probe",
                                            QStringLiteral("init"), QStringLiteral("ydraw:tcp://ydwg-02.invalid")});
    ASSERT_TRUE(probe.waitForFinished(BusTimeoutMs));
    const QString said = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(probe.exitCode(), 0) << qPrintable(said);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("0x1400")) << "ILLHW";
    EXPECT_TRUE(said.startsWith(QStringLiteral("libpcan_usb: ydraw:tcp://ydwg-02.invalid: no host ydwg-02.invalid is known ("))) << qPrintable(said);
    EXPECT_TRUE(said.endsWith(QStringLiteral("): is the gateway's name right, and this computer on its network?\n"))) << qPrintable(said);
}

TEST_F(YdRawDriver, ALostConnectionIsSoughtAgainAndFramesResume)
{
    TestGateway gateway;
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());
    gateway.Send(Line(1, "01") + "12:00:00.000 R 000000");  // and half a line
    ASSERT_EQ(ReadFrames(1).size(), 1u);

    for (int loss = 0; loss < 2; ++loss) {
        // First the connection alone ends, then the gateway goes away and comes back.
        gateway.DropClients();
        if (loss == 1)
            gateway.server.close();
        ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLNET);
        if (loss == 1)
            ASSERT_TRUE(gateway.Listen(gateway.port));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(gateway.Accept());
        EXPECT_GE(clock.elapsed(), YdRawLink::ReconnectPause.count() - 50) << "at a modest pace";
        gateway.Send("02 02\r\n" + Line(3 + loss, "03"));  // the rest of no line of this connection
        const std::vector<CanMsg> read = ReadFrames(1);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].Id, 3u + loss);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "back once the connection has carried a line";
    }
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(YdRawDriver, AServerThatClosesEachConnectionAtOnceIsNotTheGatewayBack)
{
    TestGateway gateway;
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());
    gateway.DropClients();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));

    // Each connection is made, left pending a while (the driver has long seen it made), then
    // accepted and closed without a line.
    int closed = 0;
    DriverStatus status = 0;
    QElapsedTimer pending;
    WaitFor([&] {
        if ((status = DriverBinding.CAN_Status()) != (QRCVEMPTY | ILLNET))
            return true;
        if (!gateway.server.hasPendingConnections())
            return false;
        if (!pending.isValid())
            pending.start();
        if (pending.elapsed() < 200)
            return false;
        pending.invalidate();
        gateway.Accept();
        gateway.DropClients();
        return ++closed == 3;
    });
    EXPECT_EQ(status, QRCVEMPTY | ILLNET) << "after " << closed << " connections closed at once";
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLNET);

    ASSERT_TRUE(gateway.Accept());
    gateway.Send(Line(1, "01"));
    EXPECT_EQ(ReadFrames(1).size(), 1u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "the gateway back, once a line has come";
}

TEST_F(YdRawDriver, AQuietGatewayIsNoFault)
{
    TestGateway gateway;
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(gateway.Accept());
    // Longer than a reconnection's pause: the driver neither gives up nor seeks it again.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3 * YdRawLink::ReconnectPause.count()) {
        ASSERT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY);
        QTest::qWait(50);
    }
    EXPECT_FALSE(gateway.server.hasPendingConnections());
    gateway.Send(Line(1, "01"));
    EXPECT_EQ(ReadFrames(1).size(), 1u);
}

TEST_F(YdRawDriver, TheUsbGatewayIsAskedForRawModeAndOncePulledOutIsIllhwUntilClose)
{
    SerialFarEnd gateway;  // the USB gateway's end
    ASSERT_FALSE(gateway.device.isEmpty());
    SetDriverChannel(QStringLiteral("ydraw:") + gateway.device);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(gateway.Received(2), QByteArray("0\n")) << "the mode switch";

    const QByteArray lines = Line(1, "01") + "junk\r\n" + Line(2, "02 02");
    ASSERT_TRUE(gateway.Write(lines));
    std::vector<CanMsg> read = ReadFrames(2);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(Same(read[1], Message(2, {0x02, 0x02})));

    gateway.PullOut();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLHW; }));
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW) << "until CAN_Close";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    EXPECT_EQ(Code(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames)), ILLHW) << "no such device any more";
}

TEST_F(YdRawDriver, NoPermissionOnTheSerialDeviceNamesItsGroupAndTheMend)
{
    SerialFarEnd gateway;  // the USB gateway's end
    const group* dialout = getgrnam("dialout");
    ASSERT_TRUE(dialout != nullptr);
    const QByteArray device = gateway.device.toLocal8Bit();
    ASSERT_EQ(chown(device.constData(), getuid(), dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.constData(), 0), 0);
    SetDriverChannel(QStringLiteral("ydraw:") + gateway.device);
    StandardError said;
    {
        const WithoutCapabilities user({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
        ASSERT_TRUE(user.lowered);
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), ILLNET);
    }
    EXPECT_EQ(said.Text(), QStringLiteral("libpcan_usb: ydraw:%1: %1: no permission to open it; it belongs to group "
                                          "dialout: sudo adduser $USER dialout, then log in again\n")
                               .arg(gateway.device));
}

// Open in another program (a terminal program, pyserial): named, and left to it before the mode
// switch is sent.
TEST_F(YdRawDriver, AUsbGatewayOpenInAnotherProgramIsLeftToIt)
{
    SerialFarEnd gateway;  // the USB gateway's end
    const OtherProgram other(gateway.device.toStdString());
    ASSERT_GT(other.pid, 0);
    SetDriverChannel(QStringLiteral("ydraw:") + gateway.device);
    StandardError said;
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), HWINUSE);
    EXPECT_EQ(said.Text(), QStringLiteral("libpcan_usb: ydraw:%1: %1: another program holds it, left to it: sleep "
                                          "(process %2); close that program\n")
                               .arg(gateway.device)
                               .arg(other.pid));
}

// Reads a line of the probe's output, waiting for it.
QString LineOf(QProcess& probe)
{
    WaitFor([&] { return probe.canReadLine() || probe.state() == QProcess::NotRunning; });
    return QString::fromUtf8(probe.readLine()).trimmed();
}

bool Stopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().split(')').last().trimmed().startsWith('T');
}

TEST(YdRawDatagramDrops, TheKernelsDropsAreToldOnceAndTheFramesKeptComeInOrder)
{
    const quint16 port = FreePort();
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + "/ydraw_probe",
                {QStringLiteral("stall"), QStringLiteral("ydraw:udp://127.0.0.1:%1").arg(port)});
    ASSERT_EQ(LineOf(probe), QStringLiteral("open 0x0"));

    // Stopped, the reader falls behind by more than its socket holds.
    const qint64 pid = probe.processId();
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    ASSERT_TRUE(WaitFor([pid] { return Stopped(pid); }));
    QUdpSocket gateway;
    ASSERT_TRUE(gateway.bind(QHostAddress::LocalHost, 0));
    constexpr int Sent = 10000;
    for (int i = 0; i < Sent; ++i)
        gateway.writeDatagram(Line(0x100 + i, "00 11 22 33 44 55 66 77"), QHostAddress::LocalHost, port);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGCONT), 0);
    // The marker, until one finds room; the first to do so carries the count of those dropped.
    ASSERT_TRUE(WaitFor([&] {
        gateway.writeDatagram(Line(0x1FFFFFFF, "ff"), QHostAddress::LocalHost, port);
        return probe.canReadLine();
    }));
    const QString report = LineOf(probe);
    ASSERT_TRUE(WaitFor([&] { return probe.state() == QProcess::NotRunning; }));
    const QStringList fields = report.split(' ');
    ASSERT_EQ(fields.size(), 8) << qPrintable(report);
    const int kept = fields[1].toInt();
    std::printf("of %d datagrams sent while the reader was stopped, %d were kept\n", Sent, kept);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, Sent);
    EXPECT_EQ(fields[3], QStringLiteral("1")) << "in ascending order";
    EXPECT_EQ(fields[5], QStringLiteral("1")) << "told once";
    EXPECT_EQ(fields[7], QStringLiteral("0x20")) << "then no more";
}

}  // namespace
