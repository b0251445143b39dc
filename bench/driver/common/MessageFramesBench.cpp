// The cost of turning one gateway message into its frames, on a message link's thread: a
// heading of eight bytes (one frame), a message of 223 bytes (32 fast-packet frames) with one
// identifier and with the whole table of sequence counts in use, and the longest (256 frames).
#include "AllocationCounter.h"
#include "MessageFrames.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Splits a message of `length` bytes per iteration, from `sources` sources in turn, and reports
// the allocations per message.
void MeasureSplits(benchmark::State& state, uint32_t pgn, size_t length, size_t sources)
{
    const std::vector<uint8_t> payload(length, 0x5A);
    MessageFrames splitter;
    N2kMessage message{2, pgn, 0, 255, payload.data(), payload.size()};
    size_t frames = 0;
    const uint64_t before = AllocationCount();
    for (auto _ : state) {
        message.source = static_cast<uint8_t>((message.source + 1) % sources);
        const std::span<const CanMsg> split = splitter.Split(message);
        benchmark::DoNotOptimize(split.data());
        frames += split.size();
    }
    state.counters["allocs/message"] =
        benchmark::Counter(double(AllocationCount() - before), benchmark::Counter::kAvgIterations);
    state.counters["frames/message"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}

void Heading8Bytes(benchmark::State& state) { MeasureSplits(state, 127250, 8, 1); }
void FastPacket223Bytes(benchmark::State& state) { MeasureSplits(state, 129029, 223, 1); }
void FastPacket223BytesTableFull(benchmark::State& state)
{
    MeasureSplits(state, 129029, 223, MessageFrames::CountedIdentifiers);
}
void Transport1785Bytes(benchmark::State& state) { MeasureSplits(state, 126996, MaxN2kPayload, 1); }

BENCHMARK(Heading8Bytes);
BENCHMARK(FastPacket223Bytes);
BENCHMARK(FastPacket223BytesTableFull);
BENCHMARK(Transport1785Bytes);

}  // namespace

BENCHMARK_MAIN();
