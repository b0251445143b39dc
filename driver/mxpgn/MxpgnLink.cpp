#include "MxpgnLink.h"

#include "ErrorLine.h"
#include "MxpgnInterface.h"

DriverStatus MxpgnLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseMxpgnInterface(interface);
    if (!where) {
        SayOnStandardError("mxpgn: '" + interface +
                           "' names no MiniPlex: tcp://HOST:PORT, udp://[ADDRESS]:PORT or a serial device /dev/...");
        return ILLHW;
    }
    // Nothing is written to a MiniPlex: it sends its sentences as soon as it is powered.
    return OpenGateway(interface, *where, bitRate, standardOnly, "/dev/ttyACM0@115200");
}

void MxpgnLink::TakeLine(std::string_view line)
{
    if (const std::optional<MxpgnFrame> frame = ParseMxpgnLine(line)) {
        if (const std::optional<CanMsg> message = MessageOfMxpgnFrame(*frame))
            queue_.Push(*message);
    }
}
