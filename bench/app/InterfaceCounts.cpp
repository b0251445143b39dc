#include "InterfaceCounts.h"

#include <fstream>
#include <string>

namespace {

uint64_t InterfaceCount(const char* interface, const char* counter)
{
    std::ifstream file(std::string("/sys/class/net/") + interface + "/statistics/" + counter);
    uint64_t value = 0;
    file >> value;
    return value;
}

}  // namespace

InterfaceCounts InterfaceCounts::Read()
{
    return {InterfaceCount(SenderInterface, "tx_packets"), InterfaceCount(ToolInterface, "rx_packets"),
            InterfaceCount(ToolInterface, "rx_dropped") + InterfaceCount(ToolInterface, "rx_over_errors")};
}

InterfaceCounts InterfaceCounts::Since(const InterfaceCounts& start) const
{
    return {sent - start.sent, received - start.received, controllerLosses - start.controllerLosses};
}
