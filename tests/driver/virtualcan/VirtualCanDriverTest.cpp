// The driver library loaded from beside the test, over a virtualcan bus of the test's own.
#include "LinePeer.h"
#include "MalformedLines.h"
#include "ReceiveQueue.h"
#include "StandardError.h"
#include "VirtualBus.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <cstring>
#include <string>

namespace {

class VirtualCanDriver : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.bound);
        ASSERT_TRUE(bus.connected);
    }

    void Open(int msgType = InitExtendedFrames)
    {
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, msgType), 0u);
        ASSERT_TRUE(bus.Join());
    }

    LoadedDriver driver;
    VirtualBus bus;
    CanMsg message{};
};

struct FrameCase {
    QCanBusFrame frame;
    uint8_t msgType;
};

TEST_F(VirtualCanDriver, ReadGivesEachFrameWithItsIdentifierLengthDataAndKind)
{
    Open();
    const FrameCase cases[] = {
        {Frame(0x09F11200, "00107a00000000ff"), MsgTypeExtended},
        {Frame(0x1FFFFFFF, "01"), MsgTypeExtended},
        {Frame(0x00000005, ""), MsgTypeExtended},
        {Frame(0x7FF, "0102030405060708", false), MsgTypeStandard},
        {Frame(0x000, "ff", false), MsgTypeStandard},
        {Frame(0x123, "00000000", false, QCanBusFrame::RemoteRequestFrame),
         MsgTypeStandard | MsgTypeRemote},
        {Frame(0x18EEFF00, "", true, QCanBusFrame::RemoteRequestFrame),
         MsgTypeExtended | MsgTypeRemote},
    };
    for (const FrameCase& c : cases)
        ASSERT_TRUE(bus.Send(c.frame));
    const std::vector<CanMsg> read = ReadFrames(std::size(cases));
    ASSERT_EQ(read.size(), std::size(cases));
    for (size_t i = 0; i < read.size(); ++i) {
        const QByteArray data = cases[i].frame.payload();
        EXPECT_EQ(read[i].Id, cases[i].frame.frameId()) << i;
        EXPECT_EQ(read[i].MsgType, cases[i].msgType) << i;
        EXPECT_EQ(read[i].Len, data.size()) << i;
        EXPECT_EQ(std::memcmp(read[i].Data, data.constData(), data.size()), 0) << i;
    }
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

TEST_F(VirtualCanDriver, MessageTypeZeroReceivesStandardFramesOnly)
{
    Open(0);
    ASSERT_TRUE(bus.Send(Frame(0x09F11200, "0102")));
    ASSERT_TRUE(bus.Send(Frame(0x321, "0304", false)));
    // Frames arrive in order: once the standard one is read, the extended one was dropped.
    const std::vector<CanMsg> read = ReadFrames(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Id, 0x321u);
    EXPECT_EQ(read[0].MsgType, MsgTypeStandard);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

TEST_F(VirtualCanDriver, FloodPastTheCapacityLosesExactlyTheFramesBeyondItAndSaysSoOnce)
{
    Open();
    for (int episode = 0; episode < 2; ++episode) {
        const uint32_t first = 0x100000 * (episode + 1);
        for (uint32_t i = 0; i <= ReceiveQueueCapacity; ++i) {
            const QByteArray data = QByteArray::number(i, 16).rightJustified(8, '0');
            ASSERT_TRUE(bus.Send(Frame(first + i, data.constData())));
        }
        // The one frame beyond the capacity is the last sent: once it is lost, all have come.
        ASSERT_TRUE(WaitFor([] { return (DriverBinding.CAN_Status() & QOVERRUN) != 0; }));
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QOVERRUN) << "the loss first, the frames kept after it";
        for (uint32_t i = 0; i < ReceiveQueueCapacity; ++i) {
            ASSERT_EQ(DriverBinding.CAN_Read(&message), 0u) << i;
            ASSERT_EQ(message.Id, first + i);
            ASSERT_EQ(message.Data[3], static_cast<uint8_t>(i));
        }
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    }
}

TEST_F(VirtualCanDriver, WriteTransmitsTheFrameItIsGiven)
{
    Open();
    CanMsg extended{};
    extended.Id = 0x09F11201;
    extended.MsgType = MsgTypeExtended;
    extended.Len = 8;
    for (uint8_t i = 0; i < 8; ++i)
        extended.Data[i] = static_cast<uint8_t>(0xF0 + i);
    CanMsg remote{};
    remote.Id = 0x7FF;
    remote.MsgType = MsgTypeStandard | MsgTypeRemote;
    EXPECT_EQ(DriverBinding.CAN_Write(&extended), 0u);
    EXPECT_EQ(DriverBinding.CAN_Write(&remote), 0u);
    ASSERT_TRUE(WaitFor([this] {
        return std::count_if(bus.heard.begin(), bus.heard.end(), [](const QCanBusFrame& f) {
                   return f.frameId() != VirtualBus::ProbeId;
               }) == 2;
    }));
    std::erase_if(bus.heard, [](const QCanBusFrame& f) { return f.frameId() == VirtualBus::ProbeId; });
    EXPECT_EQ(bus.heard[0].frameId(), 0x09F11201u);
    EXPECT_TRUE(bus.heard[0].hasExtendedFrameFormat());
    EXPECT_EQ(bus.heard[0].payload(), QByteArray::fromHex("f0f1f2f3f4f5f6f7"));
    EXPECT_EQ(bus.heard[1].frameId(), 0x7FFu);
    EXPECT_FALSE(bus.heard[1].hasExtendedFrameFormat());
    EXPECT_EQ(bus.heard[1].frameType(), QCanBusFrame::RemoteRequestFrame);

    CanMsg tooLong = extended;
    tooLong.Len = 9;
    CanMsg standardTooLarge = remote;
    standardTooLarge.Id = 0x800;
    EXPECT_EQ(DriverBinding.CAN_Write(&tooLong), ILLPARAMVAL);
    EXPECT_EQ(DriverBinding.CAN_Write(&standardTooLarge), ILLPARAMVAL);
    EXPECT_EQ(DriverBinding.CAN_Write(nullptr), ILLPARAMVAL);
}

TEST_F(VirtualCanDriver, ClosedChannelAnswersNoClientUntilOpenedAgain)
{
    EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT);
    EXPECT_EQ(DriverBinding.CAN_Status(), ILLCLIENT);
    EXPECT_EQ(DriverBinding.CAN_Close(), ILLCLIENT);
    EXPECT_EQ(DriverBinding.CAN_Write(&message), ILLCLIENT);

    Open();
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY);
    {
        StandardError error;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), HWINUSE);
        EXPECT_TRUE(error.Text().contains(QStringLiteral("already open")));
    }
    ASSERT_TRUE(bus.Send(Frame(0x09F11200, "01")));
    ASSERT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == 0; })) << "a frame is queued";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "closing dropped the frame";
    EXPECT_EQ(DriverBinding.CAN_Close(), ILLCLIENT);

    Open();
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "nothing left from before";
    ASSERT_TRUE(bus.Send(Frame(0x09F11200, "02")));
    const std::vector<CanMsg> read = ReadFrames(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Data[0], 2);
}

struct InitCase {
    const char* channel;
    uint16_t bitTiming;
    int msgType;
    DriverStatus status;
};

bool KernelHasCanSockets()
{
    const int probe = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (probe < 0)
        return false;
    close(probe);
    return true;
}

TEST_F(VirtualCanDriver, InitSaysWhyTheChannelCannotOpen)
{
    const SilentServer silent;
    const std::string noAnswer = "virtualcan:tcp://127.0.0.1:" + std::to_string(silent.port) + "/can0";
    // Without CAN sockets, as on some build machines, socketcan says so before it looks for the interface.
    const DriverStatus noSuchInterface = KernelHasCanSockets() ? ILLHW : NOVXD;
    const InitCase cases[] = {
        {nullptr, 0x0000, InitExtendedFrames, ILLPARAMVAL},
        {nullptr, 0xC01C, InitExtendedFrames, ILLPARAMVAL},
        {nullptr, BitTiming250k, 2, ILLPARAMVAL},
        {nullptr, BitTiming250k, -1, ILLPARAMVAL},
        {"nosuchplugin:can0", BitTiming250k, InitExtendedFrames, NOVXD},
        {"virtualcan:can7", BitTiming250k, InitExtendedFrames, ILLHW},
        {"socketcan:nosuch0", BitTiming250k, InitExtendedFrames, noSuchInterface},
        {"virtualcan", BitTiming250k, InitExtendedFrames, ILLHW},
        {":can0", BitTiming250k, InitExtendedFrames, ILLHW},
        {noAnswer.c_str(), BitTiming250k, InitExtendedFrames, ILLNET},
    };
    for (const InitCase& c : cases) {
        if (c.channel != nullptr)
            SetDriverChannel(QString::fromLatin1(c.channel));
        DriverStatus status;
        QString said;
        {
            StandardError error;
            status = DriverBinding.CAN_Init(c.bitTiming, c.msgType);
            said = error.Text();
        }
        EXPECT_EQ(status, c.status) << (c.channel ? c.channel : "bus") << std::hex << " 0x" << c.bitTiming;
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "nothing was opened";
        EXPECT_EQ(said.split('\n', Qt::SkipEmptyParts).size(), 1)
            << (c.channel ? c.channel : "bus") << ": " << said.toStdString();
    }
    EXPECT_EQ(DriverBinding.CAN_Read(nullptr), ILLPARAMVAL);
}

TEST_F(VirtualCanDriver, SocketcanOnAKernelWithoutCanSocketsSaysSo)
{
    if (KernelHasCanSockets())
        GTEST_SKIP() << "this kernel has CAN sockets";
    SetDriverChannel(QStringLiteral("socketcan:can0"));
    StandardError error;
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), NOVXD);
    const QString said = error.Text();
    EXPECT_EQ(said.split('\n', Qt::SkipEmptyParts).size(), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("no CAN sockets"))) << said.toStdString();
}

TEST_F(VirtualCanDriver, VersionInfoFillsTheCallersBuffer)
{
    char text[VersionInfoSize + 16];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(DriverBinding.CAN_VersionInfo(text), 0u);
    const size_t length = strnlen(text, VersionInfoSize);
    ASSERT_LT(length, VersionInfoSize);
    EXPECT_EQ(std::string(text).rfind("Pilote CAN Veille_bus 1.0.0.0", 0), 0u) << text;
    EXPECT_EQ(text[VersionInfoSize], 'x');
    EXPECT_EQ(DriverBinding.CAN_VersionInfo(nullptr), ILLPARAMVAL);
}

int ThreadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

TEST_F(VirtualCanDriver, UnloadingWithTheChannelOpenStopsTheDriverAndALaterLoadWorks)
{
    const int threadsBefore = ThreadCount();
    for (int run = 0; run < 3; ++run) {
        Open();
        ASSERT_TRUE(bus.Send(Frame(0x09F11200, "0102")));  // left unread
        ASSERT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == 0; }));
        ReleaseDriver();
        EXPECT_FALSE(DriverStillLoaded());
        // The thread's last steps after it let go of the driver are the C library's.
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }))
            << "the driver's thread has ended";

        DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
        ASSERT_TRUE(BindDriver(DriverBinding.Handle));
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "a fresh driver";
    }
    Open();
    ASSERT_TRUE(bus.Send(Frame(0x09F11200, "03")));
    EXPECT_EQ(ReadFrames(1).size(), 1u);
}

// The program never closes the adapter: a host that ends with the channel open, freeing the
// library or not, ends cleanly. The host is a program of its own, with no QtSerialBus but
// the driver's, on a bus whose server the driver's thread runs.
TEST(DriverAtExit, HostEndsCleanlyWithTheChannelOpen)
{
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/driver_exit_probe");
    for (const char* ending : {"free", "exit", "free-unopened"}) {
        QProcess host;
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(probe, {QString::fromLatin1(ending),
                           QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(FreeTcpPort())});
        ASSERT_TRUE(host.waitForFinished(BusTimeoutMs)) << ending;
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << ending;
        EXPECT_EQ(host.exitCode(), 0) << ending << "\n" << host.readAll().toStdString();
    }
}

// The frame that follows malformed line `i` of a test: its own identifier and data.
CanMsg FrameAfterLine(size_t i)
{
    CanMsg message{};
    message.Id = 0x09F11200 + static_cast<uint32_t>(i);
    message.MsgType = MsgTypeExtended;
    message.Len = static_cast<uint8_t>(i % 9);
    for (uint8_t k = 0; k < message.Len; ++k)
        message.Data[k] = static_cast<uint8_t>(i + k);
    return message;
}

std::string TextOf(const CanMsg& message)
{
    VirtualCanFrame frame;
    frame.id = message.Id;
    frame.flags = FrameExtended;
    frame.length = message.Len;
    std::copy_n(message.Data, message.Len, frame.data.begin());
    return std::string(FrameLine(frame).View());
}

void ExpectSameFrame(const CanMsg& read, const CanMsg& sent, const char* fault)
{
    EXPECT_EQ(read.Id, sent.Id) << fault;
    EXPECT_EQ(read.MsgType, sent.MsgType) << fault;
    ASSERT_EQ(read.Len, sent.Len) << fault;
    EXPECT_EQ(std::memcmp(read.Data, sent.Data, sent.Len), 0) << fault;
}

// The bus's server is a peer of the test's own that sends the driver every malformed line, each
// followed by a frame: exactly those frames arrive, and the driver still reads, writes and closes.
TEST(VirtualCanDriverOnAPeersBus, NoLineThatIsNotExactlyAFrameBecomesOneAndTheNextFrameArrives)
{
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    PeerServer server;
    SetDriverChannel(QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can1").arg(server.port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    std::optional<LinePeer> peer = server.Accept();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->ReadLine(), "connect:can1");

    const std::vector<MalformedLine> lines = MalformedFrameLines();
    CanMsg message;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(peer->SendLine(lines[i].text));
        ASSERT_TRUE(peer->SendLine(TextOf(FrameAfterLine(i))));
        // Lines come in order: had the malformed one become a frame, it would be read first.
        const std::vector<CanMsg> read = ReadFrames(1);
        ASSERT_EQ(read.size(), 1u) << lines[i].fault;
        ExpectSameFrame(read[0], FrameAfterLine(i), lines[i].fault);
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << lines[i].fault;
    }

    const CanMsg written = FrameAfterLine(8);
    EXPECT_EQ(DriverBinding.CAN_Write(&written), 0u);
    EXPECT_EQ(peer->ReadLine(), "can1:" + TextOf(written));
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    EXPECT_EQ(peer->ReadLine(), "disconnect:can1");
    EXPECT_TRUE(peer->Ended());
}

// First on its bus, the driver serves it: a peer's malformed lines reach no one, the frame after
// each reaches the driver and Qt's own client exactly.
TEST(VirtualCanDriverServing, RelaysOnlyExactFramesToItselfAndToQtsClient)
{
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    const uint16_t port = FreeLoopbackPort();
    const QString url = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port);
    SetDriverChannel(QStringLiteral("virtualcan:") + url);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);

    std::unique_ptr<QCanBusDevice> qtClient(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), url));
    std::vector<QCanBusFrame> heard;
    QObject::connect(qtClient.get(), &QCanBusDevice::framesReceived, [&] {
        for (const QCanBusFrame& frame : qtClient->readAllFrames())
            heard.push_back(frame);
    });
    ASSERT_TRUE(qtClient->connectDevice());
    ASSERT_TRUE(WaitFor([&] { return qtClient->state() == QCanBusDevice::ConnectedState; }));
    LinePeer peer = LinePeer::ConnectTo(port);
    ASSERT_TRUE(peer.SendLine("connect:can0"));

    // The server reads its clients in turn: probes until both the driver and Qt's client hear one,
    // then a frame of its own after which no probe comes.
    CanMsg message;
    bool driverHeard = false;
    auto driverHears = [&](uint32_t id) {
        while (DriverBinding.CAN_Read(&message) == 0)
            driverHeard = driverHeard || message.Id == id;
        return driverHeard;
    };
    auto qtHears = [&](uint32_t id) {
        return std::any_of(heard.begin(), heard.end(), [id](const QCanBusFrame& f) { return f.frameId() == id; });
    };
    for (int attempt = 0; attempt < 100 && !(driverHeard && qtHears(VirtualBus::ProbeId)); ++attempt) {
        ASSERT_TRUE(peer.SendLine("can0:" + std::to_string(VirtualBus::ProbeId) + "#X#"));
        WaitFor([&] { return driverHears(VirtualBus::ProbeId) && qtHears(VirtualBus::ProbeId); }, 100);
    }
    constexpr uint32_t LastProbe = 0x7FE;
    ASSERT_TRUE(peer.SendLine("can0:" + std::to_string(LastProbe) + "##"));
    driverHeard = false;
    ASSERT_TRUE(WaitFor([&] { return driverHears(LastProbe) && qtHears(LastProbe); }));
    heard.clear();

    const std::vector<MalformedLine> lines = MalformedFrameLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(peer.SendLine("can0:" + lines[i].text));
        ASSERT_TRUE(peer.SendLine("can0:" + TextOf(FrameAfterLine(i))));
    }
    const std::vector<CanMsg> read = ReadFrames(lines.size());
    ASSERT_EQ(read.size(), lines.size());
    ASSERT_TRUE(WaitFor([&] { return heard.size() >= lines.size(); }));
    ASSERT_EQ(heard.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const CanMsg sent = FrameAfterLine(i);
        ExpectSameFrame(read[i], sent, lines[i].fault);
        EXPECT_EQ(heard[i].frameId(), sent.Id) << lines[i].fault;
        EXPECT_TRUE(heard[i].hasExtendedFrameFormat()) << lines[i].fault;
        EXPECT_EQ(heard[i].payload(), QByteArray(reinterpret_cast<const char*>(sent.Data), sent.Len)) << lines[i].fault;
    }
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    qtClient->disconnectDevice();
}

// Any address of this machine (127.x.x.x) names a bus that the driver serves there when no one does.
TEST(VirtualCanDriverServing, ABusOnAnyAddressOfThisMachineIsServedThere)
{
    constexpr uint32_t Other = 0x7F000002;  // 127.0.0.2
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    const uint16_t port = FreeLoopbackPort();
    SetDriverChannel(QStringLiteral("virtualcan:tcp://127.0.0.2:%1/can1").arg(port));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    LinePeer peer = LinePeer::Unconnected();
    ASSERT_EQ(peer.Connect(Other, port), 0);
    // Frames reach the driver once the server has read its registration: sent until one does.
    CanMsg message{};
    bool heard = false;
    for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
        ASSERT_TRUE(peer.SendLine("can1:123##01"));
        heard = WaitFor([&] { return DriverBinding.CAN_Read(&message) == 0; }, 100);
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(message.Id, 123u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

}  // namespace
