// The driver library as the program uses it, over a virtualcan bus of the benchmark's own, or,
// with VEILLE_BUS_CHANNEL=socketcan:<interface> (make bench-socketcan, in the VM), over that
// SocketCAN interface with a raw CAN socket of ours as the far end: CAN_Read on an empty and on
// a full queue (it runs on every pass of the acquisition loop), and how fast frames come
// through the driver's thread into its queue.
#include "AllocationCounter.h"
#include "ReceiveQueue.h"
#include "VirtualBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <linux/can.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// A raw CAN socket on the interface that the driver's channel opens.
class RawCanPeer {
public:
    explicit RawCanPeer(const std::string& interface) : socket_(socket(PF_CAN, SOCK_RAW, CAN_RAW))
    {
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = int(if_nametoindex(interface.c_str()));
        connected = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawCanPeer() { close(socket_); }

    bool Send(const can_frame& frame) { return write(socket_, &frame, sizeof frame) == sizeof frame; }

    bool connected = false;

private:
    int socket_;
};

class OpenDriver {
public:
    OpenDriver()
    {
        const QString channel = qEnvironmentVariable("VEILLE_BUS_CHANNEL");
        if (channel.startsWith(QStringLiteral("socketcan:")))
            peer.emplace(channel.section(':', 1).toStdString());
        else
            bus.emplace();
        opened = driver.bound && (peer ? peer->connected : bus->connected) &&
                 DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) == 0 && (peer || bus->Join());
    }
    ~OpenDriver() { DriverBinding.CAN_Close(); }

    void Send()
    {
        if (peer)
            peer->Send(heading_);
        else
            bus->Send(Frame(0x09F11200, "00107a00000000ff"));
    }

    static can_frame Heading()
    {
        can_frame frame{};
        frame.can_id = CAN_EFF_FLAG | 0x09F11200;
        frame.len = 8;
        const uint8_t data[8] = {0x00, 0x10, 0x7a, 0x00, 0x00, 0x00, 0x00, 0xff};
        std::memcpy(frame.data, data, sizeof data);
        return frame;
    }

    const can_frame heading_ = Heading();
    LoadedDriver driver;
    std::optional<VirtualBus> bus;
    std::optional<RawCanPeer> peer;
    bool opened = false;
};

OpenDriver* Driver = nullptr;

// The frame beyond the capacity is the last sent: once it is lost, all have come.
void FillQueue()
{
    for (uint32_t i = 0; i <= ReceiveQueueCapacity; ++i)
        Driver->Send();
    WaitFor([] { return (DriverBinding.CAN_Status() & QOVERRUN) != 0; });
}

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
            FillQueue();
            DriverBinding.CAN_Read(&message);
            state.ResumeTiming();
        }
        const uint64_t before = AllocationCount();
        benchmark::DoNotOptimize(DriverBinding.CAN_Read(&message));
        allocations += AllocationCount() - before;
    }
    ReportAllocations(state, allocations);
}

// Frames per second from the far end into the queue: on virtualcan through the bus's server,
// whose text protocol costs more than the driver, and the driver's thread; on SocketCAN
// through the kernel and the driver's thread.
void ReceiveIntoQueue(benchmark::State& state)
{
    CanMsg message;
    double seconds = 0;
    for (auto _ : state) {
        while (DriverBinding.CAN_Read(&message) != QRCVEMPTY) {
        }
        QElapsedTimer timer;
        timer.start();
        FillQueue();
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
