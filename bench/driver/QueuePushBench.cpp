// What one frame costs the link's thread where every link hands it on, ReceiveQueue::Push, with
// and without the recording (into /dev/null, which takes all), and the heap allocations it
// makes; the queue emptied between pushes, so that each takes the path of a frame kept.
#include "AllocationCounter.h"
#include "ReceiveQueue.h"
#include "Recording.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void Push(benchmark::State& state, bool recorded)
{
    ReceiveQueue queue;
    Recording recording;
    std::string unrecorded;
    setenv(RecordVariable, "/dev/null", 1);
    const bool started = recorded && recording.StartAsAsked("can0", unrecorded);
    queue.Open(started ? &recording : nullptr);
    const CanMsg frame{0x09F11213, MsgTypeExtended, 8, {0x01, 0x55, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFC}};
    CanMsg read;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = AllocationCount();
        queue.Push(frame);
        allocations += AllocationCount() - before;
        queue.Read(&read);
    }
    state.counters["allocs/push"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    queue.Close();
    recording.Stop();
}

void PushUnrecorded(benchmark::State& state) { Push(state, false); }
void PushRecorded(benchmark::State& state) { Push(state, true); }

}  // namespace

BENCHMARK(PushUnrecorded);
BENCHMARK(PushRecorded);
BENCHMARK_MAIN();
