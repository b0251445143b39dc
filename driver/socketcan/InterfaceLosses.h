// Frames lost before the link's socket, as the interface counts them and as the controller's
// error frames report them: each loss that either shows anew is told once, as the receive
// queue's conditions, by whichever shows it first.
#pragma once

#include "CanDriver.h"
#include "InterfaceAnswer.h"

#include <cstdint>
#include <optional>

class InterfaceLosses {
public:
    // What the interface's counters show anew since they were last read: QOVERRUN for frames the
    // kernel dropped before any socket, OVERRUN for the controller's overflows not yet told. The
    // first counters read, as the link starts, are where counting begins.
    DriverStatus Counted(const LinkStatistics& latest);
    // An error frame that reports the controller's receive overflow, which its counter counts
    // too: OVERRUN unless the counter told it already.
    DriverStatus OverflowReported();

private:
    DriverStatus Told(uint64_t overflowsKnown);

    std::optional<LinkStatistics> last_;
    uint64_t counted_ = 0;   // overflows the counter showed since the start
    uint64_t reported_ = 0;  // overflows error frames reported since the start
    uint64_t told_ = 0;      // the more of the two, each told once
};
