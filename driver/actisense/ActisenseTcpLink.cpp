#include "ActisenseTcpLink.h"

DriverStatus ActisenseTcpLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, std::nullopt);
    if (!where || where->transport != YdRawInterface::Transport::Tcp) {
        Say(interface, "not a gateway's TCP server with its port (actisense:tcp://HOST:PORT)");
        return ILLHW;
    }
    frames_ = ActisenseReader();
    traffic_ = ActisenseTraffic();
    return OpenGateway(interface, *where, bitRate, standardOnly, {});
}

void ActisenseTcpLink::TakeBytes(std::span<const uint8_t> bytes)
{
    frames_.Take(bytes, [this](const ActisenseFrame& frame) { TakeFrame(frame); });
}

void ActisenseTcpLink::TakeFrame(const ActisenseFrame& frame)
{
    if (frame.command == GatewayAnswerCommand) {
        const std::optional<GatewayAnswer> report = ParseGatewayAnswer(frame.data);
        if (report && report->number == SystemStatusNumber)
            ActisenseTraffic::TakeStatus(report->data, queue_);
        return;
    }
    traffic_.Take(frame, queue_);
}
