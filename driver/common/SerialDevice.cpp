#include "SerialDevice.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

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

SerialOpening Failed(SerialFault fault, int error)
{
    return SerialOpening{UniqueFd(), fault, error};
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
    if (!isatty(fd.Get()))
        return Failed(SerialFault::NotATerminal, ENOTTY);
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Failed(errno == EWOULDBLOCK ? SerialFault::Busy : SerialFault::Unusable, errno);
    if (ioctl(fd.Get(), TIOCEXCL) != 0)
        return Failed(SerialFault::Unusable, errno);
    if (const SerialFault fault = SetLine(fd.Get(), setting.lineSpeed); fault != SerialFault::None)
        return Failed(fault, fault == SerialFault::Unusable ? errno : 0);
    tcflush(fd.Get(), TCIOFLUSH);
    return SerialOpening{std::move(fd), SerialFault::None, 0};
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

std::string SerialFaultLine(const std::string& device, SerialFault fault, int error)
{
    const std::string reason = error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
    switch (fault) {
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
