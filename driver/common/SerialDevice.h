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

struct SerialOpening {
    UniqueFd fd;  // open when fault is None
    SerialFault fault = SerialFault::None;
    int error = 0;  // the system's reason, where there is one
};

// Opens `setting.device` for reading and writing at `setting.lineSpeed`, with what it received
// before thrown away. The hold: an exclusive flock, which programs that open serial devices
// exclusively take too (pyserial's exclusive mode among them), so that another's hold is seen and
// not stolen; then TIOCEXCL, so that no other program without privileges opens it meanwhile.
SerialOpening OpenSerialDevice(const SerialSetting& setting);

// What CAN_Init returns for `fault` (see PcanUsb.h): ILLHW for a device that is not there or not
// a serial line, ILLNET for one there but not usable as asked, HWINUSE for one held elsewhere.
DriverStatus StatusOfSerialFault(SerialFault fault);

// One line for standard error that says what is wrong with `device` and what mends it: for
// NoPermission the device's group and the command that adds the user to it.
std::string SerialFaultLine(const std::string& device, SerialFault fault, int error);

// Writes all of `bytes` to the non-blocking `fd`, waiting for at most `timeout` while the device
// takes nothing; false when it did not take them all or failed.
bool WriteToSerialDevice(int fd, std::string_view bytes, std::chrono::milliseconds timeout);
