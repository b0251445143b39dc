#include "PcdinLink.h"

#include "ErrorLine.h"
#include "MxpgnInterface.h"
#include "SerialDevice.h"

DriverStatus PcdinLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseMxpgnInterface(interface);
    if (!where) {
        SayOnStandardError("pcdin: '" + interface +
                           "' names no gateway: tcp://HOST:PORT, udp://[ADDRESS]:PORT or a serial device /dev/...");
        return ILLHW;
    }
    splitter_ = MessageFrames();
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

// Nothing is written to the gateway: it sends its sentences as soon as it is powered.
DriverStatus PcdinLink::OpenSerial(const std::string& interface, const std::string& device, bool standardOnly)
{
    const std::optional<SerialSetting> setting = ParseSerialSetting(device);
    if (!setting) {
        Say(interface, "not a serial device with an optional line speed (/dev/ttyUSB0@38400)");
        return ILLHW;
    }
    SerialOpening opening = OpenSerialDevice(*setting);
    if (opening.fault != SerialFault::None) {
        Say(interface, SerialFaultLine(setting->device, opening));
        return StatusOfSerialFault(opening.fault);
    }
    return OpenDevice(std::move(opening.device), standardOnly);
}

void PcdinLink::TakeLine(std::string_view line)
{
    if (!ParsePcdinLine(line, message_))
        return;
    for (const CanMsg& frame : splitter_.Split(message_.AsN2kMessage()))
        queue_.Push(frame);
}
