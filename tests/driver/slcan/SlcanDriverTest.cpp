// The driver library loaded from beside the test, over the simulator's slcan adapter on a
// pseudo-terminal: each dialect's frames exact and its listen-only mode chosen, the status flags,
// line noise, each fault of opening with its line, and the adapter pulled out and plugged back.
#include "DriverHarness.h"
#include "DriverInProcess.h"
#include "FileDescriptor.h"
#include "OtherProgram.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"
#include "WithoutCapabilities.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A capture of every kind of frame, in candump -l's format.
constexpr const char* KindsLog =
    "(0.000000) can0 09F11200#00107A00000000FF\n"
    "(0.001000) can0 1FFFFFFF#01\n"
    "(0.002000) can0 00000005#\n"
    "(0.003000) can0 7FF#0102030405060708\n"
    "(0.004000) can0 000#FF\n"
    "(0.005000) can0 123#R4\n"
    "(0.006000) can0 18EEFF00#R\n";

CanMsg Message(uint32_t id, uint8_t msgType, std::vector<uint8_t> data, uint8_t length = 0)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = msgType;
    message.Len = static_cast<uint8_t>(data.empty() ? length : data.size());
    std::copy(data.begin(), data.end(), message.Data);
    return message;
}

const std::vector<CanMsg> KindsLogFrames = {
    Message(0x09F11200, MsgTypeExtended, {0x00, 0x10, 0x7A, 0x00, 0x00, 0x00, 0x00, 0xFF}),
    Message(0x1FFFFFFF, MsgTypeExtended, {0x01}),
    Message(0x00000005, MsgTypeExtended, {}),
    Message(0x7FF, MsgTypeStandard, {1, 2, 3, 4, 5, 6, 7, 8}),
    Message(0x000, MsgTypeStandard, {0xFF}),
    Message(0x123, MsgTypeStandard | MsgTypeRemote, {}, 4),
    Message(0x18EEFF00, MsgTypeExtended | MsgTypeRemote, {}),
};

// Frame n of a flood over `ids` identifiers with eight data bytes.
CanMsg FloodFrame(uint32_t n, uint32_t ids)
{
    return Message(0x10000000 + n % ids, MsgTypeExtended, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 0, 0, 0, 0});
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

void ExpectFrames(const std::vector<CanMsg>& read, const std::vector<CanMsg>& expected)
{
    std::string ids;
    for (const CanMsg& frame : read)
        ids += std::to_string(frame.Id) + " ";
    ASSERT_EQ(read.size(), expected.size()) << ids;
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_TRUE(Same(read[i], expected[i])) << "frame " << i << ": " << std::hex << read[i].Id;
}

// The simulator as an slcan adapter, stopped when the test ends.
class Adapter {
public:
    explicit Adapter(const QStringList& arguments)
    {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            partial_ += process_.readAllStandardOutput();
            for (qsizetype end; (end = partial_.indexOf('\n')) >= 0; partial_.remove(0, end + 1))
                lines_ << QString::fromUtf8(partial_.left(end));
        });
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(VEILLE_BUS_SIM, QStringList{"--channel", "slcan:pty"} + arguments);
        const QString prefix = "veille-bus-sim: slcan adapter on ";
        WaitFor([&] {
            for (const QString& line : lines_) {
                if (line.startsWith(prefix))
                    path = line.mid(prefix.size());
            }
            return !path.isEmpty() || process_.state() == QProcess::NotRunning;
        });
    }
    ~Adapter()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(BusTimeoutMs);
        }
    }

    // Whether the simulator said `line`, waiting for it.
    bool Says(const QString& line)
    {
        return WaitFor([&] { return lines_.contains("veille-bus-sim: " + line); });
    }
    // How many times the simulator has said `line` so far.
    qsizetype Times(const QString& line) const { return lines_.count("veille-bus-sim: " + line); }
    // The CPU time that the simulator has used, in clock ticks.
    long Ticks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        return fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
    }
    // The adapter pulled out: the simulator's end of the pseudo-terminal closed at once.
    void PullOut()
    {
        process_.kill();
        process_.waitForFinished(BusTimeoutMs);
    }

    QString path;

private:
    QProcess process_;
    QByteArray partial_;
    QStringList lines_;
};

class SlcanDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }

    // CAN_Init on `device`, what it wrote on standard error kept in `said`.
    DriverStatus Init(const QString& device, uint16_t bitTiming = BitTiming250k, int msgType = InitExtendedFrames)
    {
        SetDriverChannel("slcan:" + device);
        StandardError error;
        const DriverStatus status = DriverBinding.CAN_Init(bitTiming, msgType);
        said = error.Text();
        return status;
    }

    // Frames until the driver has none and the adapter is gone.
    std::vector<CanMsg> ReadUntilGone()
    {
        std::vector<CanMsg> frames;
        WaitFor([&] {
            CanMsg message;
            DriverStatus status;
            while ((status = DriverBinding.CAN_Read(&message)) == 0)
                frames.push_back(message);
            return status == (QRCVEMPTY | ILLHW);
        });
        return frames;
    }

    QString LogFile(const char* text)
    {
        const QString path = files.filePath("capture.log");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return path;
    }

    LoadedDriver driver;
    QTemporaryDir files;
    QString said;
    CanMsg message{};
};

// Listen-only as each adapter allows it; the frames exact whatever the case of their digits or a
// timestamp; once the simulator has ended, the adapter is gone.
TEST_F(SlcanDriver, EachDialectDeliversExactlyTheFramesListenOnlyWhereItCan)
{
    struct Case {
        QStringList arguments;
        QString mode;
        bool warned;
    } cases[] = {
        {{"--slcan-dialect", "lawicel"}, "listen-only", false},
        {{"--slcan-dialect", "lawicel", "--slcan-timestamps"}, "listen-only", false},
        {{"--slcan-dialect", "canable"}, "listen-only", false},
        {{"--slcan-dialect", "basic"}, "in normal mode", true},
    };
    const QString log = LogFile(KindsLog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Adapter adapter(c.arguments + QStringList{"--replay", log});
        ASSERT_FALSE(adapter.path.isEmpty());
        ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
        EXPECT_EQ(said, c.warned ? "libpcan_usb: " + adapter.path +
                                       ": the adapter has no listen-only mode: opened in normal mode, it acknowledges "
                                       "the frames on the bus\n"
                                 : QString());
        EXPECT_TRUE(adapter.Says("the host opened the adapter's channel " + c.mode));
        ExpectFrames(ReadUntilGone(), KindsLogFrames);
        EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY | ILLHW);
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    }
}

TEST_F(SlcanDriver, MessageTypeZeroReceivesStandardFramesOnly)
{
    Adapter adapter({"--replay", LogFile(KindsLog)});
    ASSERT_EQ(Init(adapter.path, BitTiming250k, 0), 0u) << said.toStdString();
    ExpectFrames(ReadUntilGone(), {KindsLogFrames[3], KindsLogFrames[4], KindsLogFrames[5]});
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

// Every line of noise between the frames is let go, and no frame with it.
TEST_F(SlcanDriver, LineNoiseNeverBecomesAFrameAndLosesNone)
{
    constexpr uint32_t Frames = 400;
    constexpr uint32_t Ids = 5;
    for (const char* dialect : {"lawicel", "canable"}) {
        Adapter adapter({"--slcan-dialect", dialect, "--slcan-noise", "--flood", "2000", "--count",
                         QString::number(Frames), "--ids", QString::number(Ids)});
        ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
        std::vector<CanMsg> expected;
        for (uint32_t n = 0; n < Frames; ++n)
            expected.push_back(FloodFrame(n, Ids));
        ExpectFrames(ReadUntilGone(), expected);
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    }
}

// The adapter's status flags as bus states while raised, an overrun after each answer that
// reports one (reading the flags clears them: each is a new loss); an adapter without F says
// nothing.
TEST_F(SlcanDriver, StatusFlagsBecomeBusStatesAndOverrunsAfterEachAnswer)
{
    struct Case {
        const char* dialect;
        const char* flags;
        DriverStatus busState;
        bool overrun;
    } cases[] = {
        {"lawicel", "04", BUSLIGHT, false}, {"lawicel", "20", BUSHEAVY, false}, {"lawicel", "24", BUSHEAVY, false},
        {"lawicel", "84", BUSLIGHT, false}, {"lawicel", "08", 0, true},         {"lawicel", "01", 0, true},
        {"lawicel", "80", 0, false},        {"canable", "2C", 0, false},
    };
    constexpr uint32_t Rate = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dialect) + " " + c.flags);
        Adapter adapter({"--slcan-dialect", c.dialect, "--slcan-flags", c.flags, "--flood", QString::number(Rate)});
        ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
        // Two seconds of frames: eight answers to F, or more.
        uint32_t frames = 0;
        int overruns = 0;
        DriverStatus busState = 0;
        WaitFor([&] {
            DriverStatus status;
            while ((status = DriverBinding.CAN_Read(&message)) == 0)
                ++frames;
            overruns += (status & OVERRUN) != 0;
            busState = status & (BUSLIGHT | BUSHEAVY | BUSOFF);
            return frames >= 2 * Rate && (c.busState == 0 || busState == c.busState);
        });
        EXPECT_GE(frames, 2 * Rate);
        EXPECT_EQ(busState, c.busState);
        EXPECT_EQ(DriverBinding.CAN_Status() & (BUSLIGHT | BUSHEAVY | BUSOFF), c.busState);
        // Two seconds bring eight answers or more: a few may come between the same two reads.
        if (c.overrun)
            EXPECT_GE(overruns, 4);
        else
            EXPECT_EQ(overruns, 0);
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
        EXPECT_TRUE(adapter.Says("the host closed the adapter's channel"));
    }
}

// Each fault: a status, one line that names the device and the mend, the channel left closed.
TEST_F(SlcanDriver, EachFaultOfOpeningIsAStatusAndOneLineWithItsMend)
{
    Adapter adapter({"--slcan-dialect", "canable"});
    ASSERT_FALSE(adapter.path.isEmpty());
    const std::string device = adapter.path.toStdString();

    // A pseudo-terminal whose far end says nothing: no slcan adapter.
    const SerialFarEnd silent;
    ASSERT_FALSE(silent.device.isEmpty());
    const QString silentPath = silent.device;

    struct Case {
        QString device;
        uint16_t bitTiming;
        DriverStatus status;
        QString line;
    } cases[] = {
        {"/dev/no-such-adapter", BitTiming250k, ILLHW,
         "/dev/no-such-adapter: no such device; plug the adapter in, or name its device (ls /dev/serial/by-id)"},
        {"/dev/null", BitTiming250k, ILLHW, "/dev/null: not a serial device; name the adapter's own (ls /dev/serial/by-id)"},
        {silentPath, BitTiming250k, ILLHW,
         silentPath + ": no answer to slcan's commands within a second: not an slcan adapter, or not at this line "
                      "speed (slcan:" + silentPath + "@<speed>), or another program reads it too (ModemManager probes a "
                      "serial device for a few seconds after it is plugged in; sudo fuser -v " + silentPath + " names it)"},
        {adapter.path, 0x021C, ILLNET, adapter.path + ": the adapter refused the bit rate of 166 kbit/s (s021C)"},
        {adapter.path + "@fast", BitTiming250k, ILLHW,
         adapter.path + "@fast: not a serial device and line speed (slcan:/dev/ttyACM0, slcan:/dev/ttyUSB0@3000000)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Init(c.device, c.bitTiming), c.status) << c.device.toStdString();
        EXPECT_EQ(said, "libpcan_usb: " + c.line + "\n");
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT);
    }

    // Held by another program: seen, and its hold left to it.
    {
        const UniqueFd other(open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(Init(adapter.path), HWINUSE);
        EXPECT_EQ(said, "libpcan_usb: " + adapter.path + ": another program holds it, left to it; close that program "
                                                         "(fuser -v " + adapter.path +
                            " names it; after slcand, use socketcan:slcan0)\n");
        const UniqueFd third(open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_NE(flock(third.Get(), LOCK_EX | LOCK_NB), 0) << "the other program's hold was taken";
    }
    // Open in another program that takes no lock (a terminal program, pyserial): named.
    {
        const OtherProgram other(device);
        ASSERT_GT(other.pid, 0);
        EXPECT_EQ(Init(adapter.path), HWINUSE);
        EXPECT_EQ(said, QString("libpcan_usb: %1: another program holds it, left to it: sleep (process %2); close that "
                                "program\n")
                            .arg(adapter.path)
                            .arg(other.pid));
    }
    // Its lock file held by a program that runs.
    if (LockFile::Writable()) {
        const LockFile lock(device);
        const OtherProgram other;
        lock.Write(other.pid);
        EXPECT_EQ(Init(adapter.path), HWINUSE);
        EXPECT_EQ(said, QString("libpcan_usb: %1: another program holds it, left to it: sleep (process %2, by its lock "
                                "file %3); close that program\n")
                            .arg(adapter.path)
                            .arg(other.pid)
                            .arg(QString::fromStdString(lock.path)));
        EXPECT_EQ(lock.Text(), LockFile::TextOf(other.pid));
    }

    // A user outside the device's group.
    ASSERT_EQ(chown(device.c_str(), 0, 20), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    ASSERT_EQ(setresgid(-1, 65534, -1), 0);
    ASSERT_EQ(setresuid(-1, 65534, -1), 0);
    const DriverStatus refused = Init(adapter.path);
    ASSERT_EQ(setresuid(-1, 0, -1), 0);
    ASSERT_EQ(setresgid(-1, 0, -1), 0);
    EXPECT_EQ(refused, ILLNET);
    EXPECT_EQ(said, "libpcan_usb: " + adapter.path + ": no permission to open it; it belongs to group dialout: sudo "
                                                     "adduser $USER dialout, then log in again\n");

    // None of these left the adapter unusable, and none opened its channel meanwhile.
    EXPECT_EQ(Init(adapter.path), 0u) << said.toStdString();
    EXPECT_TRUE(adapter.Says("the host opened the adapter's channel listen-only"));
    EXPECT_EQ(adapter.Times("the host opened the adapter's channel listen-only"), 1);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

// Our UUCP lock file tells other serial programs that we hold the device: there while the channel
// is open, over one left by a program that has ended, and gone after CAN_Close and after the
// driver is unloaded with the channel open.
TEST_F(SlcanDriver, OurLockFileIsThereWhileOpenAndGoneAfterCloseOrUnloading)
{
    if (!LockFile::Writable())
        GTEST_SKIP() << "no UUCP lock directory writable here";
    Adapter adapter({});
    ASSERT_FALSE(adapter.path.isEmpty());
    const LockFile lock(adapter.path.toStdString());
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "over a stale lock" : "no lock before");
        if (stale)
            lock.Write(EndedProcess());
        ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
        EXPECT_EQ(lock.Text(), LockFile::TextOf(getpid()));
        EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
        EXPECT_FALSE(lock.Exists());
    }
    ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
    EXPECT_TRUE(lock.Exists());
    ReleaseDriver();
    EXPECT_FALSE(DriverStillLoaded());
    EXPECT_FALSE(lock.Exists());
}

// A start that fails leaves what the device did not send behind rather than wait for it: a
// pseudo-terminal in packet mode tells its master of that (TIOCPKT_FLUSHWRITE) once the commands
// it was sent have come.
TEST_F(SlcanDriver, AFailedStartLetsGoOfWhatTheDeviceDidNotSend)
{
    const SerialFarEnd silent;
    ASSERT_FALSE(silent.device.isEmpty());
    const int packetMode = 1;
    ASSERT_EQ(ioctl(silent.Fd(), TIOCPKT, &packetMode), 0);
    bool flushedAfterCommands = false;
    std::thread master([&] {
        bool commands = false;
        char packet[256];
        for (pollfd readable{silent.Fd(), POLLIN, 0}; !flushedAfterCommands && poll(&readable, 1, 5000) == 1;) {
            const ssize_t got = read(silent.Fd(), packet, sizeof packet);
            if (got > 0 && packet[0] == TIOCPKT_DATA)
                commands = true;
            else if (got > 0)
                flushedAfterCommands = commands && (packet[0] & TIOCPKT_FLUSHWRITE);
            else if (errno != EAGAIN)
                break;  // closed
        }
    });
    EXPECT_EQ(Init(silent.device), ILLHW);
    master.join();
    EXPECT_TRUE(flushedAfterCommands);
}

// While no host has its device open, the simulator's end of the pseudo-terminal is hung up: the
// adapter waits without using the CPU, and a host that opens it again is answered.
TEST_F(SlcanDriver, TheAdapterIdlesWhileNoHostHasItOpenAndAnswersTheNext)
{
    Adapter adapter({"--flood", "200"});
    ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    ASSERT_TRUE(adapter.Says("the host closed the adapter's channel"));
    const long ticksWhenClosed = adapter.Ticks();
    // A second's wait for a device that says nothing.
    const SerialFarEnd silent;
    ASSERT_FALSE(silent.device.isEmpty());
    EXPECT_EQ(Init(silent.device), ILLHW);
    const long ticks = adapter.Ticks() - ticksWhenClosed;
    std::printf("the adapter that no host held used %ld ticks in a second\n", ticks);
    EXPECT_LE(ticks, 10) << "in ticks of a hundredth of a second";

    // Opened again by a user without privileges: the last host's exclusive hold was let go.
    const WithoutCapabilities user({CAP_SYS_ADMIN});
    ASSERT_TRUE(user.lowered);
    ASSERT_EQ(Init(adapter.path), 0u) << said.toStdString();
    EXPECT_EQ(ReadFrames(20).size(), 20u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

// Pulled out while open: every read and status says ILLHW until CAN_Close, the link's thread
// idle; plugged back under the same name, a new CAN_Init opens it.
TEST_F(SlcanDriver, PulledOutSaysIllhwUntilCloseAndOpensAgainOncePluggedBack)
{
    const QString name = files.filePath("usb-adapter");  // as /dev/serial/by-id names an adapter
    auto first = std::make_unique<Adapter>(QStringList{"--flood", "200"});
    ASSERT_TRUE(QFile::link(first->path, name));
    ASSERT_EQ(Init(name), 0u) << said.toStdString();
    EXPECT_EQ(ReadFrames(20).size(), 20u);

    first->PullOut();
    ASSERT_TRUE(WaitFor([] { return (DriverBinding.CAN_Status() & ERRCODEMASK) == ILLHW; }));
    ReadUntilGone();
    const long ticksWhenGone = DriverThreadTicks();
    EXPECT_GE(ticksWhenGone, 0) << "the link's thread ended before CAN_Close";

    Adapter second({"--flood", "200"});
    ASSERT_FALSE(second.path.isEmpty());
    ASSERT_TRUE(QFile::remove(name) && QFile::link(second.path, name));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW);
        EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY | ILLHW);
    }
    // While a simulator started and the test waited for it, the thread used no CPU to speak of.
    EXPECT_LE(DriverThreadTicks() - ticksWhenGone, 2);

    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    ASSERT_EQ(Init(name), 0u) << said.toStdString();
    EXPECT_TRUE(second.Says("the host opened the adapter's channel listen-only"));
    EXPECT_EQ(ReadFrames(20).size(), 20u);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    EXPECT_TRUE(second.Says("the host closed the adapter's channel"));
}

}  // namespace
