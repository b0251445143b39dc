#include "InterfaceLosses.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

struct ErrorFrame {};  // one that reports the controller's receive overflow

struct Step {
    const char* name;
    std::variant<LinkStatistics, ErrorFrame> seen;
    DriverStatus told;
};

void Expect(std::initializer_list<Step> steps)
{
    InterfaceLosses losses;
    for (const Step& step : steps) {
        const DriverStatus told = std::holds_alternative<LinkStatistics>(step.seen)
                                      ? losses.Counted(std::get<LinkStatistics>(step.seen))
                                      : losses.OverflowReported();
        EXPECT_EQ(told, step.told) << step.name;
    }
}

TEST(InterfaceLosses, EachGrowthOfTheCountersIsToldOnce)
{
    Expect({
        {"what was lost before the link opened", LinkStatistics{.dropped = 5, .overruns = 3}, 0},
        {"nothing since", LinkStatistics{.dropped = 5, .overruns = 3}, 0},
        {"dropped before any socket", LinkStatistics{.dropped = 9, .overruns = 3}, QOVERRUN},
        {"nothing more", LinkStatistics{.dropped = 9, .overruns = 3}, 0},
        {"the controller overran", LinkStatistics{.dropped = 9, .overruns = 4}, OVERRUN},
        {"both", LinkStatistics{.dropped = 12, .overruns = 6}, QOVERRUN | OVERRUN},
        {"counters reset by their driver", LinkStatistics{.dropped = 0, .overruns = 0}, 0},
        {"growing again", LinkStatistics{.dropped = 1, .overruns = 1}, QOVERRUN | OVERRUN},
    });
}

// The controller's overflow comes both as an error frame and in its counter, in either order.
TEST(InterfaceLosses, AnOverflowIsToldOnceByItsErrorFrameOrItsCounterWhicheverComesFirst)
{
    Expect({
        {"where counting begins", LinkStatistics{}, 0},
        {"an error frame first", ErrorFrame{}, OVERRUN},
        {"then its count", LinkStatistics{.overruns = 1}, 0},
        {"a count first", LinkStatistics{.overruns = 2}, OVERRUN},
        {"then its error frame", ErrorFrame{}, 0},
        {"a count whose error frame the kernel dropped", LinkStatistics{.overruns = 3}, OVERRUN},
        {"or held back", ErrorFrame{}, 0},
        {"an overflow that only its error frame tells", ErrorFrame{}, OVERRUN},
    });
}

TEST(InterfaceLosses, AnErrorFrameBeforeAnyCounterIsTold)
{
    Expect({{"as the link starts", ErrorFrame{}, OVERRUN}, {"where counting begins", LinkStatistics{.overruns = 7}, 0}});
}

}  // namespace
