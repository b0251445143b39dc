#include "YdRawLink.h"

#include "ErrorLine.h"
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
    return OpenGateway(interface, *where, bitRate, standardOnly, "/dev/ttyACM0@115200");
}

// The network gateways write their lines unasked; the USB gateway once told to.
GatewayLink::Greeting YdRawLink::Greet(int stream, int)
{
    if (!OnSerialDevice())
        return {};
    // A pseudo-terminal has no modem lines: DTR is for the real gateway alone.
    const int dtr = TIOCM_DTR;
    ioctl(stream, TIOCMBIS, &dtr);
    if (!SendToGateway(stream, RawModeSwitch, ModeSwitchTimeout))
        return {false, ILLHW,
                DeviceName() + ": the gateway took no command within " +
                    std::to_string(ModeSwitchTimeout.count() / 1000) + " s"};
    return {true, 0, {}};
}

void YdRawLink::TakeLine(std::string_view line)
{
    if (const std::optional<RawFrame> frame = ParseReceivedRawLine(line))
        queue_.Push(MessageOfRawFrame(*frame));
}
