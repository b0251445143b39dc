// One pass of the frame table with the in-memory grid: empty queue, a known identifier, and a
// new identifier that moves six rows down.
#include "AllocationCounter.h"
#include "ScriptedDriver.h"
#include "TimeBase.h"

#include <benchmark/benchmark.h>

namespace {

const CanMsg Heading = Frame(0x09F11200, {0x00, 0x10, 0x7A, 0x00, 0x00, 0x00, 0x00, 0xFF});

// Runs `pass` once per iteration, with `prepare` outside the timing, and reports allocations.
template <typename Prepare>
void MeasurePasses(benchmark::State& state, Prepare prepare)
{
    ScriptedDriver driver;
    ResetFrameTable();
    uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(driver);
        const uint64_t before = AllocationCount();
        state.ResumeTiming();
        ProcessFrame();
        state.PauseTiming();
        allocations += AllocationCount() - before;
        state.ResumeTiming();
    }
    state.counters["allocs/pass"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

void EmptyQueue(benchmark::State& state)
{
    MeasurePasses(state, [](ScriptedDriver&) {});
}

void KnownIdentifier(benchmark::State& state)
{
    bool queued = false;
    MeasurePasses(state, [&](ScriptedDriver& driver) {
        if (!queued) {
            driver.Queue(Heading);
            queued = true;
        }
        driver.Rewind();
        ++CurrentTime;
    });
}

void NewIdentifierAtRowZero(benchmark::State& state)
{
    bool queued = false;
    MeasurePasses(state, [&](ScriptedDriver& driver) {
        if (!queued) {
            for (uint32_t id = 0x200; id <= 0x800; id += 0x100)
                driver.Queue(Frame(id, {1, 2, 3, 4, 5, 6, 7, 8}));
            driver.Queue(Frame(0x100, {1, 2, 3, 4, 5, 6, 7, 8}));
            queued = true;
        }
        // Seven used rows above 0x100, then the pass under test inserts 0x100 at row 0.
        ResetFrameTable();
        driver.Rewind();
        for (int i = 0; i < FrameRows; ++i)
            ProcessFrame();
    });
}

}  // namespace

BENCHMARK(EmptyQueue);
BENCHMARK(KnownIdentifier);
BENCHMARK(NewIdentifierAtRowZero);
BENCHMARK_MAIN();
