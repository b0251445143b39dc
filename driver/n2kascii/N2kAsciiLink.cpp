#include "N2kAsciiLink.h"

#include "ErrorLine.h"

DriverStatus N2kAsciiLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    // The same network places as a RAW gateway's, but for the port, which has no default here
    // (1457 is the RAW servers'); a message gateway has no serial form here.
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, std::nullopt);
    if (!where || where->transport == YdRawInterface::Transport::Serial) {
        SayOnStandardError("n2kascii: '" + interface + "' names no gateway: tcp://HOST:PORT or udp://[ADDRESS]:PORT");
        return ILLHW;
    }
    frames_ = MessageFrames();
    return OpenGateway(interface, *where, bitRate, standardOnly, {});
}

void N2kAsciiLink::TakeLine(std::string_view line)
{
    if (!ParseN2kAsciiLine(line, line_))
        return;
    for (const CanMsg& frame : frames_.Split(line_.message))
        queue_.Push(frame);
}
