#include "YdRawLink.h"

#include "ErrorLine.h"
#include "SerialDevice.h"
#include "YdRawLine.h"

#include <sys/ioctl.h>

namespace {

// What makes the USB gateway write RAW lines, as canboatjs sends it; the gateway also waits for
// DTR. How long it may take them.
constexpr std::string_view RawModeSwitch = "0\n";
constexpr std::chrono::milliseconds ModeSwitchTimeout{1000};

}  // namespace

DriverStatus YdRawLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface);
    if (!where) {
        SayOnStandardError("ydraw: '" + interface +
                           "' names no gateway: tcp://HOST[:PORT], udp://[ADDRESS]:PORT or a serial device /dev/...");
        return ILLHW;
    }
    switch (where->transport) {
    case YdRawInterface::Transport::Tcp:
        return OpenNetwork(interface, Transport::Tcp, where->host, where->port, bitRate, standardOnly);
    case YdRawInterface::Transport::Udp:
        return OpenNetwork(interface, Transport::Udp, where->host, where->port, bitRate, standardOnly);
    case YdRawInterface::Transport::Serial:
        break;
    }
    return OpenSerial(interface, where->device, standardOnly);
}

DriverStatus YdRawLink::OpenSerial(const std::string& interface, const std::string& device, bool standardOnly)
{
    const std::optional<SerialSetting> setting = ParseSerialSetting(device);
    if (!setting) {
        Say(interface, "not a serial device with an optional line speed (/dev/ttyACM0@115200)");
        return ILLHW;
    }
    SerialOpening opening = OpenSerialDevice(*setting);
    if (opening.fault != SerialFault::None) {
        Say(interface, SerialFaultLine(setting->device, opening));
        return StatusOfSerialFault(opening.fault);
    }
    // A pseudo-terminal has no modem lines: DTR is for the real gateway alone.
    const int dtr = TIOCM_DTR;
    ioctl(opening.device.Get(), TIOCMBIS, &dtr);
    if (!WriteToSerialDevice(opening.device.Get(), RawModeSwitch, ModeSwitchTimeout)) {
        Say(interface, setting->device + ": the gateway took no command within " +
                           std::to_string(ModeSwitchTimeout.count() / 1000) + " s");
        return ILLHW;
    }
    return OpenDevice(std::move(opening.device), standardOnly);
}

void YdRawLink::TakeLine(std::string_view line)
{
    if (const std::optional<RawFrame> frame = ParseReceivedRawLine(line))
        queue_.Push(MessageOfRawFrame(*frame));
}
