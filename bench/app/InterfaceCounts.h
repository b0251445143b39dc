// The VM's two CAN controllers, the tool's and the senders', and the counts their drivers keep.
#pragma once

#include <cstdint>

inline constexpr const char* ToolInterface = "can0";
inline constexpr const char* SenderInterface = "can1";

struct InterfaceCounts {
    uint64_t sent = 0;              // by can1
    uint64_t received = 0;          // by can0
    uint64_t controllerLosses = 0;  // can0's overruns and drops

    static InterfaceCounts Read();
    InterfaceCounts Since(const InterfaceCounts& start) const;
};
