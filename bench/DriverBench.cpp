// The driver library as the program uses it, over a virtualcan bus of the benchmark's own:
// CAN_Read on an empty and on a full queue (it runs on every pass of the acquisition loop),
// and how fast frames come through the driver's thread into its queue.
#include "AllocationCounter.h"
#include "ReceiveQueue.h"
#include "VirtualBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

// The frame beyond the capacity is the last sent: once it is lost, all have come.
void FillQueue(VirtualBus& bus)
{
    for (uint32_t i = 0; i <= ReceiveQueueCapacity; ++i)
        bus.Send(Frame(0x09F11200, "00107a00000000ff"));
    WaitFor([] { return (DriverBinding.CAN_Status() & QOVERRUN) != 0; });
}

class OpenDriver {
public:
    OpenDriver() : opened(driver.bound && bus.connected &&
                          DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) == 0 && bus.Join())
    {
    }
    ~OpenDriver() { DriverBinding.CAN_Close(); }

    LoadedDriver driver;
    VirtualBus bus;
    const bool opened;
};

OpenDriver* Driver = nullptr;

void ReportAllocations(benchmark::State& state, uint64_t allocations)
{
    state.counters["allocs/read"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

void CanReadEmptyQueue(benchmark::State& state)
{
    CanMsg message;
    const uint64_t before = AllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(DriverBinding.CAN_Read(&message));
    ReportAllocations(state, AllocationCount() - before);
}

void CanReadQueuedFrame(benchmark::State& state)
{
    CanMsg message;
    uint64_t allocations = 0;
    for (auto _ : state) {
        if (DriverBinding.CAN_Read(&message) != 0) {
            state.PauseTiming();
            while (DriverBinding.CAN_Read(&message) != QRCVEMPTY) {
            }
            FillQueue(Driver->bus);
            DriverBinding.CAN_Read(&message);
            state.ResumeTiming();
        }
        const uint64_t before = AllocationCount();
        benchmark::DoNotOptimize(DriverBinding.CAN_Read(&message));
        allocations += AllocationCount() - before;
    }
    ReportAllocations(state, allocations);
}

// Frames per second from our client through the bus's server and the driver's thread into the
// queue: the virtualcan path, whose text protocol costs more than the driver.
void ReceiveIntoQueue(benchmark::State& state)
{
    CanMsg message;
    double seconds = 0;
    for (auto _ : state) {
        while (DriverBinding.CAN_Read(&message) != QRCVEMPTY) {
        }
        QElapsedTimer timer;
        timer.start();
        FillQueue(Driver->bus);
        seconds += timer.nsecsElapsed() / 1e9;
    }
    state.counters["frames/s"] = benchmark::Counter(
        double(state.iterations()) * (ReceiveQueueCapacity + 1) / seconds);
}

}  // namespace

BENCHMARK(CanReadEmptyQueue);
BENCHMARK(CanReadQueuedFrame)->Iterations(20 * ReceiveQueueCapacity);
BENCHMARK(ReceiveIntoQueue)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    OpenDriver driver;
    if (!driver.opened)
        return 1;
    Driver = &driver;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
