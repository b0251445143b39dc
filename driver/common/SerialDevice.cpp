#include "SerialDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct LineSpeed {
    uint32_t bitsPerSecond;
    speed_t constant;
};

// The speeds that termios names; USB serial chips take these.
constexpr std::array<LineSpeed, 22> LineSpeeds = {{
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {4000000, B4000000},
}};

std::optional<speed_t> SpeedConstant(uint32_t bitsPerSecond)
{
    for (const LineSpeed& speed : LineSpeeds) {
        if (speed.bitsPerSecond == bitsPerSecond)
            return speed.constant;
    }
    return std::nullopt;
}

SerialFault FaultOfOpenError(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialFault::NoSuchDevice;
    case EACCES:
    case EPERM:
    case EROFS:
        return SerialFault::NoPermission;
    case EBUSY:
        return SerialFault::Busy;
    case EISDIR:
    case ENOTTY:
        return SerialFault::NotATerminal;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return SerialFault::NoResource;
    default:
        return SerialFault::Unusable;
    }
}

// Where serial programs write their UUCP lock files; /var/lock is most often /run/lock itself.
constexpr std::array<const char*, 2> LockDirectories = {"/run/lock", "/var/lock"};

SerialOpening Failed(SerialFault fault, int error)
{
    return SerialOpening{SerialDevice(), fault, error, std::nullopt};
}

SerialOpening HeldBy(SerialHolder holder)
{
    return SerialOpening{SerialDevice(), SerialFault::Busy, 0, std::move(holder)};
}

std::optional<int> ParsePid(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    int pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || pid <= 0 || (end != text.data() + text.size() && *end != '\n'))
        return std::nullopt;
    return pid;
}

// The start of a small file of /proc, or of a lock file; empty when it cannot be read.
std::string SmallFileText(const std::string& path)
{
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::array<char, 64> text{};
    const ssize_t got = file ? read(file.Get(), text.data(), text.size() - 1) : -1;
    return got > 0 ? std::string(text.data(), static_cast<size_t>(got)) : std::string();
}

SerialHolder HolderOf(int pid, std::string lockFile = {})
{
    std::string program = SmallFileText("/proc/" + std::to_string(pid) + "/comm");
    if (!program.empty() && program.back() == '\n')
        program.pop_back();
    return SerialHolder{std::move(program), pid, std::move(lockFile)};
}

using Directory = std::unique_ptr<DIR, decltype(&closedir)>;

// How long the search for another program that has the device open may take, whatever the system
// holds: tens of thousands of descriptors take a few milliseconds. Past it, the flock and the lock
// files still keep out the programs that take them.
constexpr std::chrono::milliseconds HolderSearchBound{250};

// What the kernel names the file of a descriptor, its link `name` in the folder `folder` (a
// /proc/PID/fd): read from the link itself, never from the file it names, so that a file on a
// file system that no longer answers (sshfs after the network dropped, a hard NFS mount) costs
// no more than any other. Empty when it cannot be read.
std::string_view LinkText(int folder, const char* name, std::array<char, PATH_MAX>& text)
{
    const ssize_t length = readlinkat(folder, name, text.data(), text.size());
    return length > 0 && size_t(length) < text.size() ? std::string_view(text.data(), size_t(length))
                                                       : std::string_view();
}

// The first process but this one that has open the device node that the kernel names
// `deviceName`, among those whose descriptors the caller may look at: its own, all of them for
// root. Each descriptor is told by its link's name alone, within HolderSearchBound.
std::optional<SerialHolder> OtherProcessWithOpen(std::string_view deviceName)
{
    const Clock::time_point deadline = Clock::now() + HolderSearchBound;
    const Directory processes(opendir("/proc"), closedir);
    const int self = getpid();
    std::array<char, PATH_MAX> text;
    while (const dirent* process = processes ? readdir(processes.get()) : nullptr) {
        if (Clock::now() >= deadline)
            return std::nullopt;
        const std::optional<int> pid = ParsePid(process->d_name);
        if (!pid || *pid == self)
            continue;
        const std::string descriptorsPath = std::string("/proc/") + process->d_name + "/fd";
        const Directory descriptors(opendir(descriptorsPath.c_str()), closedir);
        while (const dirent* descriptor = descriptors ? readdir(descriptors.get()) : nullptr) {
            if (descriptor->d_name[0] != '.' && LinkText(dirfd(descriptors.get()), descriptor->d_name, text) == deviceName)
                return HolderOf(*pid);
            if (Clock::now() >= deadline)
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether the process `pid` runs; one of another user's runs too, though no signal may be sent to it.
bool Runs(int pid)
{
    return kill(pid, 0) == 0 || errno == EPERM;
}

// The lock files of `name` in each lock directory there is, once each.
std::vector<std::string> LockFilesOf(const std::string& name)
{
    std::vector<std::string> paths;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const char* directory : LockDirectories) {
        struct stat facts{};
        if (stat(directory, &facts) != 0 || !S_ISDIR(facts.st_mode))
            continue;
        const std::pair identity(facts.st_dev, facts.st_ino);
        if (std::find(seen.begin(), seen.end(), identity) != seen.end())
            continue;
        seen.push_back(identity);
        paths.push_back(std::string(directory) + "/LCK.." + name);
    }
    return paths;
}

// The program that holds `lockFile`, when it still runs; a lock whose program has ended, or that
// names none, is removed (where the caller may).
std::optional<SerialHolder> LiveHolderOfLock(const std::string& lockFile)
{
    const std::string text = SmallFileText(lockFile);
    if (text.empty() && access(lockFile.c_str(), F_OK) != 0)
        return std::nullopt;
    const std::optional<int> pid = ParsePid(text);
    if (pid && *pid != getpid() && Runs(*pid))
        return HolderOf(*pid, lockFile);
    unlink(lockFile.c_str());
    return std::nullopt;
}

// Writes ours as `lockFile`: whole, under another name first, so that no one reads it half
// written. Empty when the lock directory may not be written; the holder when another program
// wrote its own meanwhile.
std::string WriteLock(const std::string& lockFile, std::optional<SerialHolder>& holder)
{
    std::string temporary = lockFile.substr(0, lockFile.rfind('/') + 1) + "LTMP.XXXXXX";
    const UniqueFd file(mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        return {};
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%10d\n", int(getpid()));
    const bool written = fchmod(file.Get(), 0644) == 0 && write(file.Get(), text.data(), size_t(length)) == length;
    const bool linked = written && link(temporary.c_str(), lockFile.c_str()) == 0;
    const int error = errno;
    unlink(temporary.c_str());
    if (linked)
        return lockFile;
    if (written && error == EEXIST)
        holder = LiveHolderOfLock(lockFile);
    return {};
}

// The UUCP lock files of `device`: another program's (the holder, nothing written), or ours,
// written in the first lock directory that takes it (its path; empty where none does).
std::string TakeLock(const std::string& device, std::optional<SerialHolder>& holder)
{
    // Named after the device itself, whatever link (/dev/serial/by-id/...) names it here.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(device.c_str(), nullptr), std::free);
    const std::string path = real ? real.get() : device;
    const std::vector<std::string> lockFiles = LockFilesOf(path.substr(path.rfind('/') + 1));
    for (const std::string& lockFile : lockFiles) {
        if ((holder = LiveHolderOfLock(lockFile)))
            return {};
    }
    for (const std::string& lockFile : lockFiles) {
        if (std::string ours = WriteLock(lockFile, holder); !ours.empty() || holder)
            return ours;
    }
    return {};
}

// Closing a USB serial device waits for its unsent output, 30 s by default: no wait. Drivers let
// only privileged callers change it, and pseudo-terminals have none; the flush before every
// close stands in for it.
void SetNoClosingWait(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.closing_wait != ASYNC_CLOSING_WAIT_NONE) {
        serial.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
}

// Raw 8N1, no flow control of either kind, modem lines ignored, reads that never wait.
SerialFault SetLine(int fd, uint32_t lineSpeed)
{
    const std::optional<speed_t> speed = SpeedConstant(lineSpeed);
    termios line{};
    if (!speed)
        return SerialFault::LineSpeedRefused;
    if (tcgetattr(fd, &line) != 0)
        return SerialFault::NotATerminal;
    cfmakeraw(&line);
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, *speed) != 0 || cfsetospeed(&line, *speed) != 0)
        return SerialFault::LineSpeedRefused;
    if (tcsetattr(fd, TCSANOW, &line) != 0)
        return errno == EINVAL ? SerialFault::LineSpeedRefused : SerialFault::Unusable;
    // tcsetattr succeeds when any of the change was made: the speed is read back.
    termios made{};
    if (tcgetattr(fd, &made) != 0 || cfgetospeed(&made) != *speed)
        return SerialFault::LineSpeedRefused;
    return SerialFault::None;
}

std::string GroupOf(const std::string& device)
{
    struct stat facts{};
    if (stat(device.c_str(), &facts) != 0)
        return {};
    std::array<char, 1024> buffer;
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(facts.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::to_string(facts.st_gid);
    return found->gr_name;
}

}  // namespace

std::optional<SerialSetting> ParseSerialSetting(std::string_view interface)
{
    const size_t at = interface.rfind('@');
    if (at == std::string_view::npos)
        return interface.empty() ? std::nullopt : std::optional(SerialSetting{std::string(interface), DefaultLineSpeed});
    const std::string_view speedText = interface.substr(at + 1);
    uint32_t speed = 0;
    const auto [end, error] = std::from_chars(speedText.data(), speedText.data() + speedText.size(), speed);
    if (at == 0 || error != std::errc() || end != speedText.data() + speedText.size() || speedText.empty())
        return std::nullopt;
    return SerialSetting{std::string(interface.substr(0, at)), speed};
}

SerialDevice::SerialDevice(SerialDevice&& other) noexcept
    : fd_(std::move(other.fd_)), lockFile_(std::exchange(other.lockFile_, {}))
{
}

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::move(other.fd_);
        lockFile_ = std::exchange(other.lockFile_, {});
    }
    return *this;
}

// A pseudo-terminal outlives its last close while its master is open, and the exclusive hold
// with it: let go, so that an unprivileged user may open it again.
void SerialDevice::Close()
{
    if (fd_) {
        tcflush(fd_.Get(), TCOFLUSH);
        ioctl(fd_.Get(), TIOCNXCL);
    }
    fd_ = UniqueFd();
    if (!lockFile_.empty())
        unlink(lockFile_.c_str());
    lockFile_.clear();
}

SerialOpening OpenSerialDevice(const SerialSetting& setting)
{
    UniqueFd fd(open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return Failed(FaultOfOpenError(errno), errno);
    // Given to another line discipline (slcand gives it the kernel's slcan): not ours to read, and
    // perhaps not even a terminal to its settings any more.
    int discipline = N_TTY;
    if (ioctl(fd.Get(), TIOCGETD, &discipline) == 0 && discipline != N_TTY)
        return Failed(SerialFault::Busy, 0);
    struct stat facts{};
    if (!isatty(fd.Get()) || fstat(fd.Get(), &facts) != 0)
        return Failed(SerialFault::NotATerminal, ENOTTY);
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Failed(errno == EWOULDBLOCK ? SerialFault::Busy : SerialFault::Unusable, errno);
    // The kernel's own name of the device node, whatever link named it here: the one it gives
    // every other descriptor of it.
    std::array<char, PATH_MAX> text;
    const std::string_view name = LinkText(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd.Get())).c_str(), text);
    if (!name.empty() && S_ISCHR(facts.st_mode)) {
        if (std::optional<SerialHolder> holder = OtherProcessWithOpen(name))
            return HeldBy(std::move(*holder));
    }
    std::optional<SerialHolder> lockHolder;
    std::string lockFile = TakeLock(setting.device, lockHolder);
    if (lockHolder)
        return HeldBy(std::move(*lockHolder));
    SerialDevice device(std::move(fd), std::move(lockFile));
    if (ioctl(device.Get(), TIOCEXCL) != 0)
        return Failed(SerialFault::Unusable, errno);
    if (const SerialFault fault = SetLine(device.Get(), setting.lineSpeed); fault != SerialFault::None)
        return Failed(fault, fault == SerialFault::Unusable ? errno : 0);
    SetNoClosingWait(device.Get());
    tcflush(device.Get(), TCIOFLUSH);
    return SerialOpening{std::move(device), SerialFault::None, 0, std::nullopt};
}

DriverStatus StatusOfSerialFault(SerialFault fault)
{
    switch (fault) {
    case SerialFault::None:
        return 0;
    case SerialFault::NoSuchDevice:
    case SerialFault::NotATerminal:
    case SerialFault::Unusable:
        return ILLHW;
    case SerialFault::NoPermission:
    case SerialFault::LineSpeedRefused:
        return ILLNET;
    case SerialFault::Busy:
        return HWINUSE;
    case SerialFault::NoResource:
        return RESOURCE;
    }
    return ILLHW;
}

std::string SerialFaultLine(const std::string& device, const SerialOpening& opening)
{
    const int error = opening.error;
    const std::string reason = error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
    switch (opening.fault) {
    case SerialFault::None:
        return {};
    case SerialFault::NoSuchDevice:
        return device + ": no such device; plug the adapter in, or name its device (ls /dev/serial/by-id)";
    case SerialFault::NotATerminal:
        return device + ": not a serial device; name the adapter's own (ls /dev/serial/by-id)";
    case SerialFault::NoPermission: {
        const std::string group = GroupOf(device);
        return device + ": no permission to open it; it belongs to group " + group + ": sudo adduser $USER " +
               group + ", then log in again";
    }
    case SerialFault::Busy:
        if (const std::optional<SerialHolder>& holder = opening.holder) {
            const std::string process = "process " + std::to_string(holder->pid);
            return device + ": another program holds it, left to it: " +
                   (holder->program.empty() ? process : holder->program + " (" + process) +
                   (holder->lockFile.empty() ? "" : ", by its lock file " + holder->lockFile) +
                   (holder->program.empty() ? "" : ")") + "; close that program";
        }
        return device + ": another program holds it, left to it; close that program (fuser -v " + device +
               " names it; after slcand, use socketcan:slcan0)";
    case SerialFault::LineSpeedRefused:
        return device + ": the line speed was refused" + reason + "; give one it has, as in " + device +
               "@115200";
    case SerialFault::NoResource:
        return device + ": the system gave no file descriptor" + reason;
    case SerialFault::Unusable:
        return device + ": could not be opened" + reason;
    }
    return {};
}

bool WriteToSerialDevice(int fd, std::string_view bytes, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{fd, POLLOUT, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        if (wait.revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
    }
    return true;
}
