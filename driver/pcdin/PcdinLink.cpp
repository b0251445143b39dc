#include "PcdinLink.h"

#include "ErrorLine.h"
#include "MxpgnInterface.h"

DriverStatus PcdinLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseMxpgnInterface(interface);
    if (!where) {
        SayOnStandardError("pcdin: '" + interface +
                           "' names no gateway: tcp://HOST:PORT, udp://[ADDRESS]:PORT or a serial device /dev/...");
        return ILLHW;
    }
    splitter_ = MessageFrames();
    // Nothing is written to the gateway: it sends its sentences as soon as it is powered.
    return OpenGateway(interface, *where, bitRate, standardOnly, "/dev/ttyUSB0@38400");
}

void PcdinLink::TakeLine(std::string_view line)
{
    if (!ParsePcdinLine(line, message_))
        return;
    for (const CanMsg& frame : splitter_.Split(message_.AsN2kMessage()))
        queue_.Push(frame);
}
