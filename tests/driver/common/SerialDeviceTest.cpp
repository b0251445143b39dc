// Serial devices as the links open them, on pseudo-terminals: the line as set, the hold against
// other programs, and each fault with its status and its mend.
#include "HungFileSystem.h"
#include "OtherProgram.h"
#include "SerialDevice.h"
#include "WithoutCapabilities.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/tty.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A pseudo-terminal whose far end the test keeps, as a USB adapter's tty.
struct PseudoTerminal {
    PseudoTerminal()
    {
        master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (master && grantpt(master.Get()) == 0 && unlockpt(master.Get()) == 0)
            path = ptsname(master.Get());
    }
    UniqueFd master;
    std::string path;
};

TEST(SerialSetting, ReadsTheDeviceAndItsLineSpeed)
{
    EXPECT_EQ(ParseSerialSetting("/dev/ttyACM0"), (SerialSetting{"/dev/ttyACM0", DefaultLineSpeed}));
    EXPECT_EQ(ParseSerialSetting("/dev/ttyUSB0@3000000"), (SerialSetting{"/dev/ttyUSB0", 3000000}));
    EXPECT_EQ(ParseSerialSetting("/dev/a@b@9600"), (SerialSetting{"/dev/a@b", 9600}));
    for (const char* refused : {"", "@115200", "/dev/ttyUSB0@", "/dev/ttyUSB0@fast", "/dev/ttyUSB0@-1",
                                "/dev/ttyUSB0@99999999999"})
        EXPECT_FALSE(ParseSerialSetting(refused).has_value()) << refused;
}

TEST(SerialDevice, OpensRaw8N1WithoutFlowControlAtTheLineSpeed)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    const SerialOpening opening = OpenSerialDevice({terminal.path, 3000000});
    ASSERT_EQ(opening.fault, SerialFault::None);
    termios line{};
    ASSERT_EQ(tcgetattr(opening.device.Get(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), B3000000);
    EXPECT_EQ(cfgetispeed(&line), B3000000);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    EXPECT_TRUE(line.c_cflag & CLOCAL);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_TRUE(fcntl(opening.device.Get(), F_GETFL) & O_NONBLOCK);

    // Bytes come through unchanged, CR and BEL as they are.
    ASSERT_TRUE(WriteToSerialDevice(terminal.master.Get(), "z\r\a\n", std::chrono::seconds(1)));
    pollfd readable{opening.device.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 5000), 1);
    char got[8];
    ASSERT_EQ(read(opening.device.Get(), got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "z\r\a\n");
}

// Another program's hold is seen and left alone; ours keeps out those that come after.
TEST(SerialDevice, HoldsTheDeviceAgainstOtherPrograms)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    {
        UniqueFd other(open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0);
        const SerialOpening refused = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        EXPECT_EQ(refused.fault, SerialFault::Busy);
        EXPECT_EQ(StatusOfSerialFault(refused.fault), HWINUSE);
        EXPECT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "the other program's hold was taken";
    }
    const SerialOpening opening = OpenSerialDevice({terminal.path, DefaultLineSpeed});
    ASSERT_EQ(opening.fault, SerialFault::None);
    UniqueFd later(open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(later);
    EXPECT_NE(flock(later.Get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OpenSerialDevice({terminal.path, DefaultLineSpeed}).fault, SerialFault::Busy);
    {
        // TIOCEXCL keeps out an unprivileged program that takes no lock.
        WithoutCapabilities user({CAP_SYS_ADMIN});
        ASSERT_TRUE(user.lowered);
        errno = 0;
        EXPECT_LT(open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), 0);
        EXPECT_EQ(errno, EBUSY);
        const SerialOpening refused = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        EXPECT_EQ(refused.fault, SerialFault::Busy);
    }
}

// A program that has the device open and takes no lock, and one that holds its lock file: each is
// seen before anything is written, named, and left alone.
TEST(SerialDevice, SeesAProgramThatHasItOpenOrHoldsItsLockFile)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    {
        OtherProgram other(terminal.path);
        ASSERT_GT(other.pid, 0);
        const SerialOpening refused = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        EXPECT_EQ(refused.fault, SerialFault::Busy);
        EXPECT_FALSE(refused.device);
        EXPECT_EQ(SerialFaultLine(terminal.path, refused),
                  terminal.path + ": another program holds it, left to it: sleep (process " + std::to_string(other.pid) +
                      "); close that program");
    }
    if (!LockFile::Writable())
        GTEST_SKIP() << "no UUCP lock directory writable here";
    const LockFile lock(terminal.path);
    OtherProgram other;
    lock.Write(other.pid);
    const SerialOpening refused = OpenSerialDevice({terminal.path, DefaultLineSpeed});
    EXPECT_EQ(refused.fault, SerialFault::Busy);
    EXPECT_EQ(SerialFaultLine(terminal.path, refused),
              terminal.path + ": another program holds it, left to it: sleep (process " + std::to_string(other.pid) +
                  ", by its lock file " + lock.path + "); close that program");
    EXPECT_EQ(lock.Text(), LockFile::TextOf(other.pid)) << "the other program's lock was taken";
}

// Another program is looked for by what the kernel names each descriptor's file, never by the
// file itself: one with a file open on a file system that has stopped answering holds no opening
// up, and one that opened the device through a link of its own is still seen.
TEST(SerialDevice, LooksForOtherProgramsWithoutWaitingOnTheirFiles)
{
    HungFileSystem files;
    if (!files.mounted)
        GTEST_SKIP() << "no FUSE file system can be mounted here: it takes root and /dev/fuse";
    const OtherProgram onHungFiles(files.File());
    ASSERT_GT(onHungFiles.pid, 0);
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    files.Hang(std::chrono::seconds(3));
    const auto start = std::chrono::steady_clock::now();
    {
        const SerialOpening opening = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        EXPECT_EQ(opening.fault, SerialFault::None);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const std::string link = std::filesystem::temp_directory_path() / ("serial-link-" + std::to_string(getpid()));
    ASSERT_EQ(symlink(terminal.path.c_str(), link.c_str()), 0);
    {
        const OtherProgram throughLink(link);
        const SerialOpening refused = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        EXPECT_EQ(refused.fault, SerialFault::Busy);
        ASSERT_TRUE(refused.holder.has_value());
        EXPECT_EQ(refused.holder->pid, throughLink.pid);
    }
    unlink(link.c_str());
}

// Ours says so to other serial programs while we hold the device; one left by a program that has
// ended is taken over.
TEST(SerialDevice, WritesItsLockFileWhileOpenAndTakesOverAStaleOne)
{
    if (!LockFile::Writable())
        GTEST_SKIP() << "no UUCP lock directory writable here";
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    const LockFile lock(terminal.path);
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "over a stale lock" : "no lock before");
        if (stale)
            lock.Write(EndedProcess());
        {
            const SerialOpening opening = OpenSerialDevice({terminal.path, DefaultLineSpeed});
            ASSERT_EQ(opening.fault, SerialFault::None);
            EXPECT_EQ(lock.Text(), LockFile::TextOf(getpid()));
        }
        EXPECT_FALSE(lock.Exists()) << "left behind at closing";
    }
}

// Closing a USB serial device with output still unsent waits in the kernel until it drains, 30 s
// by default: every close lets go of it first. A pseudo-terminal in packet mode tells its master
// of that (TIOCPKT_FLUSHWRITE).
TEST(SerialDevice, ClosingLetsGoOfWhatWasNotSent)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    const int packetMode = 1;
    ASSERT_EQ(ioctl(terminal.master.Get(), TIOCPKT, &packetMode), 0);
    // The next status that the master is told, its data let go; 0 when none comes before the
    // device is closed.
    const auto nextStatus = [&] {
        char packet[256];
        for (pollfd readable{terminal.master.Get(), POLLIN, 0}; poll(&readable, 1, 5000) == 1;) {
            const ssize_t got = read(terminal.master.Get(), packet, sizeof packet);
            if (got <= 0)
                break;
            if (packet[0] != TIOCPKT_DATA)
                return int(packet[0]);
        }
        return 0;
    };
    {
        const SerialOpening opening = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        ASSERT_EQ(opening.fault, SerialFault::None);
        EXPECT_EQ(nextStatus() & TIOCPKT_FLUSHREAD, TIOCPKT_FLUSHREAD) << "what was there before is thrown away";
        ASSERT_TRUE(WriteToSerialDevice(opening.device.Get(), "C\r", std::chrono::seconds(1)));
    }
    EXPECT_EQ(nextStatus() & TIOCPKT_FLUSHWRITE, TIOCPKT_FLUSHWRITE);
}

// slcand gives the tty the kernel's slcan line discipline: its bytes are no longer the link's to
// read. Any discipline but the terminal's own says so; the null one needs no CAN in the kernel.
TEST(SerialDevice, LeavesATerminalGivenToAnotherLineDiscipline)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    const UniqueFd attached(open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int nullDiscipline = N_NULL;
    ASSERT_EQ(ioctl(attached.Get(), TIOCSETD, &nullDiscipline), 0);
    const SerialOpening refused = OpenSerialDevice({terminal.path, DefaultLineSpeed});
    EXPECT_EQ(refused.fault, SerialFault::Busy);
    EXPECT_NE(SerialFaultLine(terminal.path, refused).find("after slcand, use socketcan:slcan0"),
              std::string::npos);
}

TEST(SerialDevice, NamesEachFaultWithItsStatusAndMend)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    char file[] = "serial-device-test-XXXXXX";
    const UniqueFd plainFile(mkstemp(file));
    ASSERT_TRUE(plainFile);

    struct Case {
        std::string device;
        uint32_t lineSpeed;
        SerialFault fault;
        DriverStatus status;
        std::string mend;
    } cases[] = {
        {"/dev/no-such-serial-adapter", DefaultLineSpeed, SerialFault::NoSuchDevice, ILLHW, "no such device"},
        {"/dev/null", DefaultLineSpeed, SerialFault::NotATerminal, ILLHW, "not a serial device"},
        {file, DefaultLineSpeed, SerialFault::NotATerminal, ILLHW, "not a serial device"},
        {"/", DefaultLineSpeed, SerialFault::NotATerminal, ILLHW, "not a serial device"},
        {terminal.path, 12345, SerialFault::LineSpeedRefused, ILLNET, "@115200"},
    };
    for (const Case& c : cases) {
        const SerialOpening opening = OpenSerialDevice({c.device, c.lineSpeed});
        EXPECT_FALSE(opening.device) << c.device;
        EXPECT_EQ(opening.fault, c.fault) << c.device;
        EXPECT_EQ(StatusOfSerialFault(opening.fault), c.status) << c.device;
        const std::string line = SerialFaultLine(c.device, opening);
        EXPECT_TRUE(line.starts_with(c.device + ": ")) << line;
        EXPECT_NE(line.find(c.mend), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    unlink(file);

    // A device of group dialout, opened by a user outside it: the group and the command named.
    ASSERT_EQ(chown(terminal.path.c_str(), 0, 20), 0);
    ASSERT_EQ(chmod(terminal.path.c_str(), 0660), 0);
    {
        ASSERT_EQ(setresgid(-1, 65534, -1), 0);
        ASSERT_EQ(setresuid(-1, 65534, -1), 0);
        const SerialOpening opening = OpenSerialDevice({terminal.path, DefaultLineSpeed});
        EXPECT_EQ(setresuid(-1, 0, -1), 0);
        EXPECT_EQ(setresgid(-1, 0, -1), 0);
        EXPECT_EQ(opening.fault, SerialFault::NoPermission);
        EXPECT_EQ(StatusOfSerialFault(opening.fault), ILLNET);
        EXPECT_EQ(SerialFaultLine(terminal.path, opening),
                  terminal.path + ": no permission to open it; it belongs to group dialout: "
                                  "sudo adduser $USER dialout, then log in again");
    }
}

}  // namespace
