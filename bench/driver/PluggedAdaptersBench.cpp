// How long auto takes to look at what is plugged in: this machine's own /sys, and a fake tree
// with a CAN interface up, one down and two known USB serial adapters among other ttys.
#include "FakeSys.h"
#include "PluggedAdapters.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ThisMachinesSys(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FindPluggedAdapters("/sys"));
}
BENCHMARK(BM_ThisMachinesSys)->Unit(benchmark::kMicrosecond);

void BM_FakeTreeWithThreeFound(benchmark::State& state)
{
    FakeSys sys;
    sys.AddCan("can0", true, "gs_usb");
    sys.AddCan("can1", false);
    sys.AddInterface("eth0", 1, true);
    sys.AddUsbSerial("ttyACM0", "ad50", "60c4", "CANable");
    sys.AddUsbSerial("ttyUSB0", "0403", "d9aa", "NGT-1");
    sys.AddUsbSerial("ttyUSB1", "0403", "6001");
    for (int k = 0; k < 32; ++k)
        sys.AddBoardSerial("ttyS" + std::to_string(k));
    const std::string root = sys.Root();
    for (auto _ : state)
        benchmark::DoNotOptimize(FindPluggedAdapters(root));
}
BENCHMARK(BM_FakeTreeWithThreeFound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
