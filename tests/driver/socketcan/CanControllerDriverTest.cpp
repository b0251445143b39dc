// The driver on real CAN controllers, as a user meets them with an adapter: the VM's two emulated
// SJA1000 controllers under Debian's own drivers, can0 for the driver and can1 for can-utils at
// the far end. Plugged in and down, up at another bit rate, no right to configure it, pulled out
// and plugged back, taken down and brought up, frames lost in the kernel or in the controller.
// It needs the VM's controllers: make test-socketcan.
#include "CanUtils.h"
#include "Channel.h"
#include "DriverInProcess.h"
#include "KernelFaults.h"
#include "StandardError.h"
#include "WithoutNetAdmin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const QString Controller = QStringLiteral("can0");
const QString FarEnd = QStringLiteral("can1");
// What `ip -details link show` says of can0 at 0x011C: its registers' own timing on an 8 MHz
// clock.
const QString At250k = QStringLiteral("bitrate 250000 sample-point 0.875");
const QString RegistersTiming = QStringLiteral("tq 250 prop-seg 6 phase-seg1 7 phase-seg2 2 sjw 1");
// Sent after a test's frames: once the driver has read it, all of them have come.
constexpr uint32_t Marker = 0x1FFFFFFF;
const char* const MarkerFrame = "1FFFFFFF#";
// One second of a full 250 kbit/s bus at what the kernel charges for each frame.
constexpr int SecondOfFullBus = 3731 * 768;
// A driver's thread that spins takes all of its second; one that waits, nearly nothing.
constexpr long IdleTicksPerSecond = 20;

bool Ip(const QString& arguments)
{
    return RunToEnd(QStringLiteral("ip"), arguments.split(' '));
}

bool IsUp(const QString& details)
{
    return details.contains(QRegularExpression(QStringLiteral("[<,]UP[,>]")));
}

DriverStatus InterfaceState()
{
    return DriverBinding.CAN_Status() & ERRCODEMASK;
}

// 0 for a thread that has ended.
long DriverThreadTicksOverASecond()
{
    const long before = DriverThreadTicks();
    QTest::qWait(1000);
    return before < 0 ? 0 : DriverThreadTicks() - before;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

// The frames that can0 passed on since it came up, its errors (an overrun each here), and the
// frames the kernel dropped before any socket.
struct ReceiveCounts {
    long packets = 0;
    long errors = 0;
    long dropped = 0;
};

ReceiveCounts ControllerCounts()
{
    QByteArray statistics;
    RunToEnd(QStringLiteral("ip"), {QStringLiteral("-statistics"), QStringLiteral("link"), QStringLiteral("show"),
                                    Controller},
             &statistics);
    // "RX:  bytes packets errors dropped missed mcast", then the figures
    const QList<QByteArray> figures = statistics.mid(statistics.indexOf("RX:")).split('\n').value(1).simplified().split(' ');
    return {figures.value(1).toLong(), figures.value(2).toLong(), figures.value(3).toLong()};
}

// The kernel's backlog of frames received and not yet handed to the sockets
// (net.core.netdev_max_backlog) at `frames` for the object's lifetime, as on a loaded machine.
class KernelBacklog {
public:
    explicit KernelBacklog(int frames) : saved_(Read()) { Write(QByteArray::number(frames)); }
    ~KernelBacklog() { Write(saved_); }
    KernelBacklog(const KernelBacklog&) = delete;
    KernelBacklog& operator=(const KernelBacklog&) = delete;

private:
    static constexpr const char* Setting = "/proc/sys/net/core/netdev_max_backlog";

    static QByteArray Read()
    {
        QFile file(QString::fromLatin1(Setting));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("1000");
    }

    static void Write(const QByteArray& value)
    {
        QFile file(QString::fromLatin1(Setting));
        if (file.open(QIODevice::WriteOnly))
            file.write(value + '\n');
    }

    QByteArray saved_;
};

// What the driver gave up to the marker, and whether any read told of lost frames.
struct Reading {
    std::vector<CanMsg> frames;
    DriverStatus losses = 0;
};

class CanController : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.bound);
        SetDriverChannel(QStringLiteral("socketcan:can0"));
        ASSERT_TRUE(WaitFor([] { return QFile::exists(QStringLiteral("/sys/class/net/can0")); }));
        ASSERT_TRUE(Ip(QStringLiteral("link set can0 down")));
        ASSERT_TRUE(Ip(QStringLiteral("link set can1 down")));
        // Room for a replay's bursts: can-utils give up at the first frame the interface refuses.
        ASSERT_TRUE(Ip(QStringLiteral("link set can1 txqueuelen 1000 up type can bitrate 250000")));
    }

    // Reads whatever comes until the marker has come, sending it again while it does not.
    void ReadUntilMarker(Reading& reading)
    {
        bool marked = false;
        for (int attempt = 0; attempt < 20 && !marked; ++attempt) {
            ASSERT_TRUE(CanSend(FarEnd, MarkerFrame));
            marked = WaitFor([&] { return ReadAvailable(reading); }, 2000);
        }
        ASSERT_TRUE(marked);
    }

    // Reads what is queued; true once the marker came.
    bool ReadAvailable(Reading& reading)
    {
        CanMsg message;
        DriverStatus status;
        while ((status = DriverBinding.CAN_Read(&message)) == 0) {
            if (message.Id == Marker)
                return true;
            reading.frames.push_back(message);
        }
        reading.losses |= status & (QOVERRUN | OVERRUN);
        return false;
    }

    LoadedDriver driver;
    CanMsg message{};
};

// auto on the machine's own /sys, as the interfaces are brought up and down: none up, vcan0
// alone, a controller beside it, the controller alone.
TEST_F(CanController, AutoOpensTheOneInterfaceUpAndNoneOfSeveral)
{
    const struct {
        const char* name;
        const char* states;  // ip link commands, joined by ';'
        DriverStatus status;
        const char* said;    // the first line on standard error, after "libpcan_usb: "
        const char* sender;  // the interface whose frame is then read; null: none opened
    } cases[] = {
        {"none up", "link set can1 down;link set vcan0 down", ILLHW, "auto: no adapter found", nullptr},
        {"vcan0 alone", "link set vcan0 up", 0, "auto: socketcan:vcan0, SocketCAN interface, up", "vcan0"},
        {"a controller beside it", "link set can0 up type can bitrate 250000", ILLHW,
         "auto: 2 adapters are plugged in: name the one to read, socketcan:can0, socketcan:vcan0", nullptr},
        {"the controller alone", "link set vcan0 down;link set can1 up type can bitrate 250000", ILLHW,
         "auto: 2 adapters are plugged in: name the one to read, socketcan:can0, socketcan:can1", nullptr},
        {"the controller and no far end", "link set can1 down", 0, "auto: socketcan:can0, SocketCAN interface, up",
         nullptr},
    };
    SetDriverChannel(QStringLiteral("auto"));
    for (const auto& c : cases) {
        for (const QString& state : QString::fromLatin1(c.states).split(';'))
            ASSERT_TRUE(Ip(state)) << c.name << ": " << state.toStdString();
        StandardError error;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << c.name;
        const QString said = error.Text();
        EXPECT_TRUE(said.startsWith(QStringLiteral("libpcan_usb: ") + QLatin1String(c.said)))
            << c.name << ": " << said.toStdString() << LinkDetails(Controller).toStdString();
        if (QLatin1String(c.said).startsWith(QLatin1String("auto: socketcan:can0")))
            EXPECT_TRUE(said.contains(QLatin1String(", driver kvaser_pci\n"))) << said.toStdString();
        if (c.sender != nullptr) {
            ASSERT_TRUE(CanSend(QString::fromLatin1(c.sender), "09F11200#01")) << c.name;
            const std::vector<CanMsg> read = ReadFrames(1);
            ASSERT_EQ(read.size(), 1u) << c.name;
            EXPECT_EQ(read[0].Id, 0x09F11200u) << c.name;
        }
        if (c.status == 0)
            EXPECT_EQ(DriverBinding.CAN_Close(), 0u) << c.name;
    }
    ASSERT_TRUE(Ip(QStringLiteral("link set vcan0 up")));
}

TEST_F(CanController, ADownControllerIsGivenTheRegistersTimingAndBroughtUpAndCloseLeavesItSo)
{
    ASSERT_FALSE(IsUp(LinkDetails(Controller)));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QString details = LinkDetails(Controller);
    EXPECT_TRUE(IsUp(details)) << details.toStdString();
    EXPECT_TRUE(details.contains(At250k)) << details.toStdString();
    EXPECT_TRUE(details.contains(RegistersTiming)) << details.toStdString();
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY) << "error active, as netlink says";
    ExpectFramesOfBothKindsArrive(FarEnd);

    const int buffer = DriverSocketReceiveBuffer();
    std::printf("receive buffer with CAP_NET_ADMIN: %d bytes, %d frames\n", buffer, buffer / 768);
    EXPECT_GE(buffer, SecondOfFullBus);

    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT);
    const QString closed = LinkDetails(Controller);
    EXPECT_TRUE(IsUp(closed) && closed.contains(RegistersTiming)) << "closing leaves the interface as it is: "
                                                                    << closed.toStdString();
}

TEST_F(CanController, AControllerUpAtAnotherBitRateIsGivenTheRegistersTiming)
{
    ASSERT_TRUE(Ip(QStringLiteral("link set can0 up type can bitrate 125000")));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QString details = LinkDetails(Controller);
    EXPECT_TRUE(IsUp(details)) << details.toStdString();
    EXPECT_TRUE(details.contains(At250k)) << details.toStdString();
    EXPECT_TRUE(details.contains(RegistersTiming)) << details.toStdString();
    ExpectFramesOfBothKindsArrive(FarEnd);
}

struct RefusalCase {
    const char* name;
    const char* state;  // ip link arguments that put can0 in it
    const char* wrong;
    const char* command;
};

TEST_F(CanController, WithoutTheRightToConfigureInitRefusesInOneLineWhoseCommandMendsIt)
{
    const RefusalCase cases[] = {
        {"plugged in, down", "link set can0 down", "can0 is down",
         "ip link set can0 up type can bitrate 250000"},
        {"up at 125 kbit/s", "link set can0 up type can bitrate 125000", "can0 runs at 125000 bit/s",
         "ip link set can0 down && ip link set can0 up type can bitrate 250000"},
    };
    for (const RefusalCase& c : cases) {
        ASSERT_TRUE(Ip(QStringLiteral("link set can0 down")));
        ASSERT_TRUE(Ip(QString::fromLatin1(c.state))) << c.name;
        const QString before = LinkDetails(Controller);
        DriverStatus status;
        QString said;
        {
            const WithoutNetAdmin user;
            ASSERT_TRUE(user.lowered);
            StandardError error;
            status = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
            said = error.Text();
        }
        EXPECT_EQ(status, ILLNET) << c.name;
        const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << c.name << ": " << said.toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.wrong))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("as root: ") + c.command)) << lines[0].toStdString();
        EXPECT_EQ(LinkDetails(Controller).toStdString(), before.toStdString()) << c.name << ": left as it was";

        ASSERT_TRUE(Shell(QString::fromLatin1(c.command))) << c.command;
        {
            const WithoutNetAdmin user;
            EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u)
                << c.name << ": mended, up at the bit rate, used as it is";
        }
        ExpectFramesOfBothKindsArrive(FarEnd);
        std::printf("receive buffer without CAP_NET_ADMIN: %d bytes\n", DriverSocketReceiveBuffer());
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    }
}

TEST_F(CanController, AReplayedCaptureArrivesInOrderEachFrameAsLoggedAndAnyLossIsTold)
{
    const QString log = qEnvironmentVariable("VEILLE_BUS_SAMPLES") + QStringLiteral("/candumpSample3.txt");
    QTemporaryDir work;
    const QString paced = work.filePath(QStringLiteral("paced.log"));
    const std::vector<LogEntry> logged = PacedCapture(log, paced);
    ASSERT_GT(logged.size(), 2000u) << log.toStdString();
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);

    QProcess player;
    player.start(QStringLiteral("canplayer"), {QStringLiteral("-I"), paced, QStringLiteral("can1=slcan0")});
    Reading reading;
    ASSERT_TRUE(WaitFor([&] {
        ReadAvailable(reading);
        return player.state() == QProcess::NotRunning;
    }, 120000));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    ReadUntilMarker(reading);

    size_t next = 0;
    for (const CanMsg& frame : reading.frames) {
        while (next < logged.size() && !Same(logged[next].message, frame))
            ++next;
        ASSERT_LT(next, logged.size()) << "a frame that is not the log's, or out of its order: 0x" << std::hex
                                       << frame.Id;
        ++next;
    }
    std::printf("replay: %zu of %zu frames through the driver\n", reading.frames.size(), logged.size());
    if (reading.frames.size() < logged.size())
        EXPECT_NE(reading.losses, 0u) << "frames lost and not told";
}

TEST_F(CanController, PulledOutEveryReadSaysSoUntilClosedAndPluggedBackInitOpensItAgain)
{
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const QString device = QFileInfo(QStringLiteral("/sys/class/net/can0/device")).canonicalFilePath();
    ASSERT_FALSE(device.isEmpty());
    ASSERT_TRUE(Shell(QStringLiteral("echo 1 > %1/remove").arg(device)));
    ASSERT_TRUE(WaitFor([] { return InterfaceState() == ILLHW; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW);
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY | ILLHW);
    EXPECT_LT(DriverThreadTicksOverASecond(), IdleTicksPerSecond);

    ASSERT_TRUE(Shell(QStringLiteral("echo 1 > /sys/bus/pci/rescan")));
    ASSERT_TRUE(WaitFor([] { return QFile::exists(QStringLiteral("/sys/class/net/can0")); }));
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW) << "the channel was on the adapter that went";
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), HWINUSE);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u) << "connecting again";
    EXPECT_TRUE(LinkDetails(Controller).contains(RegistersTiming));
    ExpectFramesOfBothKindsArrive(FarEnd);
}

TEST_F(CanController, TakenDownEveryReadSaysSoAndBroughtBackUpFramesComeAgain)
{
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    ASSERT_TRUE(Ip(QStringLiteral("link set can0 down")));
    ASSERT_TRUE(WaitFor([] { return InterfaceState() == ILLNET; }));
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLNET);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLNET);
    EXPECT_LT(DriverThreadTicksOverASecond(), IdleTicksPerSecond);

    ASSERT_TRUE(Ip(QStringLiteral("link set can0 up")));
    ASSERT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == QRCVEMPTY; }));
    ExpectFramesOfBothKindsArrive(FarEnd);
}

// Taken down while its socket still holds frames that came before: those are read, and every
// status meanwhile says ILLNET; brought up again, frames come again and it says so no more.
TEST_F(CanController, FramesThatCameBeforeItWentDownAreReadWhileEveryStatusSaysItIsDown)
{
    constexpr long Held = 200;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    {
        HeldReads reads;
        const ReceiveCounts before = ControllerCounts();
        ASSERT_TRUE(RunToEnd(QStringLiteral("cangen"), {FarEnd, QStringLiteral("-g"), QStringLiteral("1"), QStringLiteral("-n"),
                                                       QString::number(Held), QStringLiteral("-e"), QStringLiteral("-I"),
                                                       QStringLiteral("i"), QStringLiteral("-L"), QStringLiteral("1")}));
        ASSERT_TRUE(WaitFor([&] { return ControllerCounts().packets - before.packets >= Held; }));
        ASSERT_TRUE(reads.AReadWaits());
        ASSERT_TRUE(Ip(QStringLiteral("link set can0 down")));
        // The socket tells of the fault first, then gives up what it holds.
        ASSERT_TRUE(reads.LetThrough(2));
        EXPECT_EQ(InterfaceState(), ILLNET) << "a frame from before the fault read";
    }
    long read = 0;
    DriverStatus status = 0;
    bool saidDown = true;
    ASSERT_TRUE(WaitFor([&] {
        while (DriverBinding.CAN_Read(&message) == 0) {
            ++read;
            saidDown = saidDown && InterfaceState() == ILLNET;
        }
        status = DriverBinding.CAN_Read(&message);
        saidDown = saidDown && (status & ERRCODEMASK) == ILLNET;
        return read >= Held;
    }));
    EXPECT_EQ(read, Held);
    EXPECT_TRUE(saidDown) << "a status without ILLNET while it was down; the last empty read said 0x" << std::hex
                          << status;

    ASSERT_TRUE(Ip(QStringLiteral("link set can0 up")));
    ASSERT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == QRCVEMPTY; }));
    ExpectFramesOfBothKindsArrive(FarEnd);
}

// A boat's bus is never quiet: taken down and brought up while frames keep coming, the channel
// learns of the return from netlink or from the frames themselves, and reads say ILLNET no more.
TEST_F(CanController, TakenDownAndBroughtUpWhileFramesKeepComingReadsSayItIsBack)
{
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    // A frame every 10 ms until stopped; what can1 cannot send while can0 is down it drops.
    QProcess traffic;
    traffic.start(QStringLiteral("cangen"), {FarEnd, QStringLiteral("-g"), QStringLiteral("10"), QStringLiteral("-i"),
                                             QStringLiteral("-L"), QStringLiteral("1")});
    long read = 0;
    DriverStatus status = 0;
    auto readAll = [&] {
        while ((status = DriverBinding.CAN_Read(&message)) == 0)
            ++read;
    };
    EXPECT_TRUE(WaitFor([&] {
        readAll();
        return read > 10;
    })) << "frames come";
    ASSERT_TRUE(Ip(QStringLiteral("link set can0 down")));
    EXPECT_TRUE(WaitFor([&] {
        readAll();
        return (status & ERRCODEMASK) == ILLNET;
    })) << "taken down";
    ASSERT_TRUE(Ip(QStringLiteral("link set can0 up")));
    const long beforeUp = read;
    const bool back = WaitFor([&] {
        readAll();
        return read > beforeUp && (status & ERRCODEMASK) == 0;
    });
    traffic.kill();
    traffic.waitForFinished(BusTimeoutMs);
    EXPECT_TRUE(back) << read - beforeUp << " frames read since it came back; the last empty read said 0x"
                      << std::hex << status;
}

struct RefusedTimingCase {
    const char* name;
    const char* state;  // ip link arguments that put can0 in it
    KernelFault fault;
    DriverStatus status;
    const char* timing;  // what ip -details says of can0 afterwards, up
};

// The kernel may refuse a timing (from 6.3 a jump width beyond phase segment 1; an adapter with
// fixed timings refuses any): the registers' own refused, their bit rate is tried; every one
// refused, a controller that was up runs again as it was, for the other programs on the bus.
TEST_F(CanController, ATimingTheKernelRefusesIsTriedByBitRateAndLeavesTheControllerAsItWas)
{
    const RefusedTimingCase cases[] = {
        {"down, its registers' timing refused", "link set can0 type can bitrate 125000",
         KernelFault::RegistersTimingRefused, 0, "bitrate 250000 sample-point 0.875"},
        {"up at 125 kbit/s, its registers' timing refused", "link set can0 up type can bitrate 125000",
         KernelFault::RegistersTimingRefused, 0, "bitrate 250000 sample-point 0.875"},
        {"up at 125 kbit/s, every timing refused", "link set can0 up type can bitrate 125000",
         KernelFault::EveryTimingRefused, ILLNET, "bitrate 125000 sample-point 0.875"},
    };
    for (const RefusedTimingCase& c : cases) {
        ASSERT_TRUE(Ip(QStringLiteral("link set can0 down")));
        ASSERT_TRUE(Ip(QString::fromLatin1(c.state))) << c.name;
        DriverStatus status;
        QString said;
        {
            const WithKernelFault refusing(c.fault);
            StandardError error;
            status = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
            said = error.Text();
        }
        EXPECT_EQ(status, c.status) << c.name << ": " << said.toStdString();
        const QString details = LinkDetails(Controller);
        EXPECT_TRUE(IsUp(details) && details.contains(QString::fromLatin1(c.timing)))
            << c.name << ": " << details.toStdString();
        if (status == 0) {
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
            ExpectFramesOfBothKindsArrive(FarEnd);
            EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
        } else {
            const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 1) << c.name << ": " << said.toStdString();
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral("it is up again as it was"))) << lines[0].toStdString();
        }
    }
}

struct FailedInitCase {
    const char* name;
    const char* channel;
    KernelFault fault;
    int msgType;
    DriverStatus status;
    const char* said;  // in the one line on standard error
};

TEST_F(CanController, EachFailedInitSaysWhyInOneLine)
{
    const FailedInitCase cases[] = {
        {"no such interface", "socketcan:nosuch0", KernelFault::None, InitExtendedFrames, ILLHW,
         "nosuch0: no such network interface"},
        {"not a CAN interface", "socketcan:lo", KernelFault::None, InitExtendedFrames, ILLHW,
         "lo is not a CAN interface"},
        {"no netlink socket left", "socketcan:can0", KernelFault::NoNetlinkSocket, InitExtendedFrames, RESOURCE,
         "Too many open files"},
        {"the filter of standard frames refused", "socketcan:can0", KernelFault::StandardFilterRefused,
         InitStandardFrames, RESOURCE, "the filter of standard frames"},
    };
    ASSERT_TRUE(Ip(QStringLiteral("link set can0 up type can bitrate 250000")));
    for (const FailedInitCase& c : cases) {
        SetDriverChannel(QString::fromLatin1(c.channel));
        DriverStatus status;
        QString said;
        {
            const WithKernelFault failing(c.fault);
            StandardError error;
            status = DriverBinding.CAN_Init(BitTiming250k, c.msgType);
            said = error.Text();
        }
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << c.name << ": nothing was opened";
        const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 1) << c.name << ": " << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.said))) << c.name << ": " << said.toStdString();
    }
}

// A reader that falls behind: the probe, stopped while 1 500 frames come at a frame a
// millisecond, finds what its socket's buffer held, and the kernel's drops told once.
TEST_F(CanController, KernelDropsWhileTheReaderIsStoppedAreToldOnce)
{
    ASSERT_TRUE(Ip(QStringLiteral("link set can0 up type can bitrate 250000")));
    QProcess probe;
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/socketcan_stall_probe"), {Controller});
    QByteArray said;
    ASSERT_TRUE(WaitFor([&] {
        said += probe.readAllStandardOutput();
        return said.contains('\n') || probe.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.startsWith("open 0x0 ")) << said.toStdString();
    const int buffer = said.split(' ').value(2).trimmed().toInt();

    ASSERT_EQ(kill(pid_t(probe.processId()), SIGSTOP), 0);
    const bool sent = RunToEnd(QStringLiteral("cangen"), {FarEnd, QStringLiteral("-g"), QStringLiteral("1"), QStringLiteral("-n"),
                                                         QStringLiteral("1500"), QStringLiteral("-e"), QStringLiteral("-I"),
                                                         QStringLiteral("i"), QStringLiteral("-L"), QStringLiteral("0")});
    ASSERT_EQ(kill(pid_t(probe.processId()), SIGCONT), 0);
    ASSERT_TRUE(sent);
    for (int attempt = 0; attempt < 20 && !said.contains("marker"); ++attempt) {
        ASSERT_TRUE(CanSend(FarEnd, MarkerFrame));
        WaitFor([&] {
            said += probe.readAllStandardOutput();
            return said.contains("marker");
        }, 1000);
    }
    ASSERT_TRUE(probe.waitForFinished(BusTimeoutMs));
    said += probe.readAllStandardOutput();
    const QList<QByteArray> result = said.mid(said.indexOf("frames")).trimmed().split(' ');
    ASSERT_EQ(result.size(), 8) << said.toStdString();
    const int frames = result[1].toInt();
    EXPECT_LT(frames, 1500);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(result[3], "1") << "in order, each frame once";
    EXPECT_EQ(result[5], "1") << "the drops told once";
    EXPECT_EQ(result[7].toUInt(nullptr, 16) & QOVERRUN, 0u);
    std::printf("stopped reader without CAP_NET_ADMIN: its %d-byte buffer held %d of 1500 frames\n", buffer, frames);
}

// Frames lost at full speed, through the driver and through candump on the same controller,
// side by side; whatever the driver misses it tells.
TEST_F(CanController, AFloodAtFullSpeedThroughTheDriverBesideCandump)
{
    constexpr int Sent = 20000;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const ReceiveCounts before = ControllerCounts();
    QTemporaryFile dumped;
    ASSERT_TRUE(dumped.open());
    QProcess dump;
    dump.setStandardOutputFile(dumped.fileName());
    dump.start(QStringLiteral("candump"), {QStringLiteral("-L"), Controller});
    // The driver's socket holds two receive entries (its filter and its error mask); candump's makes three.
    ASSERT_TRUE(RunToEnd(QStringLiteral("can-wait-rx"), {Controller, QStringLiteral("3")}));

    QProcess flood;
    flood.start(QStringLiteral("cangen"), {FarEnd, QStringLiteral("-g"), QStringLiteral("0"), QStringLiteral("-n"),
                                           QString::number(Sent), QStringLiteral("-e"), QStringLiteral("-I"),
                                           QStringLiteral("i"), QStringLiteral("-L"), QStringLiteral("8"),
                                           QStringLiteral("-D"), QStringLiteral("i"), QStringLiteral("-p"),
                                           QStringLiteral("100")});
    Reading reading;
    ASSERT_TRUE(WaitFor([&] {
        ReadAvailable(reading);
        return flood.state() == QProcess::NotRunning;
    }, 120000));
    ReadUntilMarker(reading);
    ASSERT_TRUE(WaitFor([&] { return dumped.readAll().contains(MarkerFrame); }));
    dump.terminate();
    dump.waitForFinished(BusTimeoutMs);

    uint32_t previous = 0;
    for (size_t i = 0; i < reading.frames.size(); ++i) {
        ASSERT_TRUE(i == 0 || reading.frames[i].Id > previous) << "in order, each frame once";
        previous = reading.frames[i].Id;
    }
    dumped.seek(0);
    const int candumped = int(dumped.readAll().count(" can0 ")) - 1;  // without the marker
    const ReceiveCounts after = ControllerCounts();
    std::printf("cangen -g 0, %d frames: %zu lost through the driver, %d through candump; the controller "
                "passed on %ld frames, the markers among them, and overran %ld times\n",
                Sent, Sent - reading.frames.size(), Sent - candumped, after.packets - before.packets,
                after.errors - before.errors);
    if (reading.frames.size() < size_t(Sent))
        EXPECT_NE(reading.losses, 0u) << "frames lost and not told";
}

// On a loaded machine the kernel drops frames before any socket, where the backlog of received
// frames is full (here one that keeps no frame waiting): no socket can see those drops, the
// interface counts them, and reads tell of them.
TEST_F(CanController, FramesTheKernelDropsBeforeAnySocketAreTold)
{
    constexpr int Sent = 2000;  // well within the socket's buffer and the driver's queue
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    Reading reading;
    ReceiveCounts before;
    ReceiveCounts after;
    {
        const KernelBacklog tiny(0);
        before = ControllerCounts();
        QProcess flood;
        flood.start(QStringLiteral("cangen"), {FarEnd, QStringLiteral("-g"), QStringLiteral("0"), QStringLiteral("-n"),
                                               QString::number(Sent), QStringLiteral("-e"), QStringLiteral("-I"),
                                               QStringLiteral("i"), QStringLiteral("-L"), QStringLiteral("8")});
        ASSERT_TRUE(WaitFor([&] {
            ReadAvailable(reading);
            return flood.state() == QProcess::NotRunning;
        }, 120000));
        after = ControllerCounts();
    }
    ReadUntilMarker(reading);
    ASSERT_GT(after.dropped, before.dropped) << "the kernel dropped no frame before the sockets";
    // The interface's counters are read a few times a second.
    EXPECT_TRUE(WaitFor([&] {
        ReadAvailable(reading);
        return (reading.losses & QOVERRUN) != 0;
    }, 2000)) << "frames lost and not told";
    std::printf("backlog of no frame, cangen -g 0, %d frames: the kernel dropped %ld before any socket, the "
                "controller overran %ld times, the driver read %zu\n",
                Sent, after.dropped - before.dropped, after.errors - before.errors, reading.frames.size());
}

}  // namespace
