// One pass of the frame table with the in-memory grid: empty queue, a known identifier, and a
// new identifier that moves six rows down.
#include "AllocationCounter.h"
#include "ScriptedDriver.h"
#include "TimeBase.h"

#include <benchmark/benchmark.h>

namespace {

const CanMsg Heading = Frame(0x09F11200, {0x00, 0x10, 0x7A, 0x00, 0x00, 0x00, 0x00, 0xFF});

// Runs one pass per iteration, `serve` first answering the read to come, and reports the
// allocations per pass.
template <typename Serve>
void MeasurePasses(benchmark::State& state, ScriptedDriver& driver, Serve serve)
{
    const uint64_t before = AllocationCount();
    for (auto _ : state) {
        serve(driver);
        ProcessFrame();
    }
    state.counters["allocs/pass"] = benchmark::Counter(double(AllocationCount() - before),
                                                       benchmark::Counter::kAvgIterations);
}

void EmptyQueue(benchmark::State& state)
{
    ScriptedDriver driver;
    ResetFrameTable();
    MeasurePasses(state, driver, [](ScriptedDriver&) {});
}

void KnownIdentifier(benchmark::State& state)
{
    ScriptedDriver driver;
    ResetFrameTable();
    driver.Queue(Heading);
    MeasurePasses(state, driver, [](ScriptedDriver& d) {
        d.Rewind();
        ++CurrentTime;
    });
}

// Each identifier is smaller than every stored one: it takes row 0 and six rows move down.
void NewIdentifierAtRowZero(benchmark::State& state)
{
    ScriptedDriver driver;
    ResetFrameTable();
    CanMsg message = Frame(LargestExtendedId, {1, 2, 3, 4, 5, 6, 7, 8});
    for (int i = 0; i < FrameRows; ++i) {
        driver.Queue(message);
        ProcessFrame();
        --message.Id;
    }
    MeasurePasses(state, driver, [&](ScriptedDriver& d) {
        d.Rewind();
        d.Front().Id = message.Id--;
    });
    if (FrameTable.FrameIds[0] != message.Id + 1 || FrameTable.FrameCounts[6] != 1)
        state.SkipWithError("the passes did not insert at row 0");
}

}  // namespace

BENCHMARK(EmptyQueue);
BENCHMARK(KnownIdentifier);
BENCHMARK(NewIdentifierAtRowZero);
BENCHMARK_MAIN();
