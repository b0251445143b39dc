#include "CandumpLink.h"

#include "ErrorLine.h"
#include "YdRawInterface.h"

DriverStatus CandumpLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, DefaultCandumpPort);
    if (!where || where->transport != YdRawInterface::Transport::Tcp) {
        SayOnStandardError("candump: '" + interface + "' names no server: tcp://HOST[:PORT]");
        return ILLHW;
    }
    // A server of candump lines carries standard frames too: message type 0 keeps those alone,
    // where a gateway of extended frames would keep none.
    standardOnly_ = standardOnly;
    return OpenNetwork(interface, Transport::Tcp, where->host, where->port, bitRate, false);
}

void CandumpLink::TakeLine(std::string_view line)
{
    const std::optional<CandumpFrame> frame = ParseCandumpLine(line);
    if (frame && (!standardOnly_ || !(frame->message.MsgType & MsgTypeExtended)))
        queue_.Push(frame->message);
}
