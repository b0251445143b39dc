// A serial device as the driver's links open it: a USB adapter's tty (CDC ACM, or an FTDI or
// similar chip) or a pseudo-terminal, read and written without blocking, raw 8N1 with no flow
// control, held against other programs while open. Opened with the caller's rights: the
// device's group is all that a user needs.
#pragma once

#include "CanDriver.h"
#include "FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The line speed where the setting gives none. USB CDC adapters ignore it; chips that bridge to a
// real serial line (FTDI) need the speed their adapter was made for.
inline constexpr uint32_t DefaultLineSpeed = 115200;

struct SerialSetting {
    std::string device;
    uint32_t lineSpeed;

    bool operator==(const SerialSetting&) const = default;
};

// "<device>" or "<device>@<line speed>" (a decimal number of bit/s); nothing for an empty device
// or a speed that is not a number.
std::optional<SerialSetting> ParseSerialSetting(std::string_view interface);

enum class SerialFault {
    None,
    NoSuchDevice,      // nothing of that name, or a device gone
    NotATerminal,      // a file or device that is no serial line
    NoPermission,      // the caller may not open it
    Busy,              // another program holds it, or the kernel's own slcan driver has it
    LineSpeedRefused,  // a speed the serial line does not have
    NoResource,        // the system gave no file descriptor
    Unusable,          // any other failure to open it
};

// A serial device that a link holds, closed with its owner: what it had not sent is let go
// first, for a USB serial device whose output does not drain holds its close in the kernel (30 s
// by default), and its UUCP lock file is removed.
class SerialDevice {
public:
    SerialDevice() = default;
    SerialDevice(UniqueFd fd, std::string lockFile) : fd_(std::move(fd)), lockFile_(std::move(lockFile)) {}
    SerialDevice(SerialDevice&& other) noexcept;
    SerialDevice& operator=(SerialDevice&& other) noexcept;
    ~SerialDevice() { Close(); }

    int Get() const { return fd_.Get(); }
    explicit operator bool() const { return bool(fd_); }
    void Close();

private:
    UniqueFd fd_;
    std::string lockFile_;  // empty where none could be written
};

// Another program seen holding a device: by its descriptors, or by the lock file it wrote.
struct SerialHolder {
    std::string program;  // its /proc/PID/comm; empty where it cannot be read
    int pid = 0;
    std::string lockFile;  // where it was seen by its lock file
};

struct SerialOpening {
    SerialDevice device;  // open when fault is None
    SerialFault fault = SerialFault::None;
    int error = 0;                       // the system's reason, where there is one
    std::optional<SerialHolder> holder;  // for Busy, where the program is known
};

// Opens `setting.device` for reading and writing at `setting.lineSpeed`, with what it received
// before thrown away, and without a closing wait where the device's driver lets the caller set
// it. Nothing is written to a device that another program holds: one that has it open among the
// caller's own processes (all of them for root), one that holds its exclusive flock (pyserial's
// exclusive mode among them) or its UUCP lock file LCK..<name> in /run/lock or /var/lock (minicom
// and most serial programs write one). The hold: the flock; TIOCEXCL, so that no other program
// without privileges opens it meanwhile; and a lock file of our own where the lock directory may
// be written, one left by a program that has ended taken over.
SerialOpening OpenSerialDevice(const SerialSetting& setting);

// What CAN_Init returns for `fault` (see PcanUsb.h): ILLHW for a device that is not there or not
// a serial line, ILLNET for one there but not usable as asked, HWINUSE for one held elsewhere.
DriverStatus StatusOfSerialFault(SerialFault fault);

// One line for standard error that says what is wrong with `device` and what mends it: for
// NoPermission the device's group and the command that adds the user to it, for Busy the program
// that holds it where it is known.
std::string SerialFaultLine(const std::string& device, const SerialOpening& opening);

// Writes all of `bytes` to the non-blocking `fd`, waiting for at most `timeout` while the device
// takes nothing; false when it did not take them all or failed.
bool WriteToSerialDevice(int fd, std::string_view bytes, std::chrono::milliseconds timeout);
