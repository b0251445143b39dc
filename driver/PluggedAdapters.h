// What the channel `auto` finds plugged in, read from sysfs alone so that it takes a few
// milliseconds and waits on no device and no network: first the SocketCAN interfaces that are up
// (/sys/class/net/*: type 280, ARPHRD_CAN, and IFF_UP in flags), by name; then the USB serial
// devices (/sys/class/tty/ttyACM*, ttyUSB*) whose USB ids are those of the adapters and gateways
// that the udev rule resources/udev/70-veille-bus.rules keeps ModemManager off, by name, each
// as the setting of its link.
#pragma once

#include <span>
#include <string>
#include <vector>

// For tests: the folder that stands for /sys, a fake tree of the same shape.
inline constexpr const char* SysRootVariable = "VEILLE_BUS_SYS_ROOT";

// A kind of USB serial adapter that `auto` knows by its ids, and the link that reads it.
struct KnownUsbAdapter {
    const char* vendorId;     // as sysfs gives it: four lower-case hexadecimal digits
    const char* productId;
    const char* productName;  // the USB product string as well, where the ids are shared; or null
    const char* name;
    const char* link;         // the channel's kind, with the line speed it needs after '@'
};
std::span<const KnownUsbAdapter> KnownUsbAdapters();

struct PluggedAdapter {
    std::string setting;  // ready for VEILLE_BUS_CHANNEL: socketcan:can0, slcan:/dev/ttyACM0
    std::string what;     // what it is: the interface's state, the USB product
};

// What is plugged in, in the order above, under `sysRoot` (the variable's, or /sys).
std::vector<PluggedAdapter> FindPluggedAdapters(const std::string& sysRoot);
std::vector<PluggedAdapter> FindPluggedAdapters();

// The line when none is found: what was looked for, and how to name a channel.
std::string NothingPluggedLine();
// The line when several are: each as a ready setting.
std::string SeveralPluggedLine(const std::vector<PluggedAdapter>& found);
