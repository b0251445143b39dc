#include "InterfaceLosses.h"

DriverStatus InterfaceLosses::Counted(const LinkStatistics& latest)
{
    DriverStatus conditions = 0;
    if (last_) {
        if (latest.dropped > last_->dropped)
            conditions |= QOVERRUN;
        if (latest.overruns > last_->overruns)
            counted_ += latest.overruns - last_->overruns;
        conditions |= Told(counted_);
    }
    last_ = latest;
    return conditions;
}

DriverStatus InterfaceLosses::OverflowReported()
{
    return Told(++reported_);
}

DriverStatus InterfaceLosses::Told(uint64_t overflowsKnown)
{
    if (overflowsKnown <= told_)
        return 0;
    told_ = overflowsKnown;
    return OVERRUN;
}
