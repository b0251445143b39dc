// How long each driver call keeps its caller, the window's thread, from anything else: CAN_Init,
// CAN_Close and the library's unloading, over the virtual bus in the common cases and against
// a server that answers no one or stopped reading, and with VEILLE_BUS_CHANNEL=socketcan:<a
// controller> (make bench-driver-calls, in the VM) on a real controller down, up at another
// bit rate and up at the bit rate, and taken down while open. It prints the median and the
// longest of each, in milliseconds. Also ydraw's CAN_Close while seven senders of this machine
// flood its UDP port, with datagrams that it takes or drops.
#include "BenchClock.h"
#include "CanDriver.h"
#include "DriverLoading.h"
#include "LibraryLoading.h"
#include "LinePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Repeats = 10;

// Loads the library unless it is loaded: unloading must let go of the last reference.
bool Load()
{
    if (DriverBinding.Handle != nullptr)
        return true;
    DriverBinding = {};
    DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
    return BindDriver(DriverBinding.Handle);
}

void SetChannel(const std::string& channel)
{
    setenv("VEILLE_BUS_CHANNEL", channel.c_str(), 1);
}

std::string VirtualBusAt(uint16_t port)
{
    return "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
}

// Fills what the driver's connection holds towards a server that takes nothing.
void WriteUntilFull()
{
    CanMsg message{};
    message.Id = 0x09F11200;
    message.MsgType = MsgTypeExtended;
    message.Len = 8;
    for (int i = 0; i < 1'000'000 && DriverBinding.CAN_Write(&message) == 0; ++i) {
    }
}

// Times `call` Repeats times, `before` and `after` each time around it, untimed.
void Measure(const char* what, const std::function<void()>& before, const std::function<void()>& call,
             const std::function<void()>& after)
{
    std::vector<int64_t> took;
    for (int i = 0; i < Repeats; ++i) {
        before();
        const int64_t start = Now();
        call();
        took.push_back(Now() - start);
        after();
    }
    std::sort(took.begin(), took.end());
    std::printf("%-72s %9.2f %9.2f\n", what, Milliseconds(took[took.size() / 2]), Milliseconds(took.back()));
}

void Nothing() {}
void Init() { DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames); }
void Close() { DriverBinding.CAN_Close(); }
void Unload() { ReleaseDriver(); }

void VirtualBusCalls()
{
    uint16_t port = 0;
    Measure("virtualcan CAN_Init, first on a bus of this machine: serves it", [&] {
        port = FreeLoopbackPort();
        SetChannel(VirtualBusAt(port));
    }, Init, Close);
    Measure("virtualcan CAN_Init, on a bus that this driver serves", Nothing, Init, Close);
    Measure("virtualcan CAN_Close", Init, Close, Nothing);

    const SilentServer silent;
    SetChannel(VirtualBusAt(silent.port));
    Measure("virtualcan CAN_Init, a server that answers no one (ILLNET)", Nothing, Init, Nothing);

    PeerServer stalled;
    std::optional<LinePeer> taken;
    SetChannel(VirtualBusAt(stalled.port));
    Measure("virtualcan CAN_Close, a server that stopped reading, frames unsent", [&] {
        Init();
        taken = stalled.Accept();
        WriteUntilFull();
    }, Close, [&] { taken.reset(); });

    Measure("unloading, the channel open on a bus that this driver serves", [&] {
        Load();
        SetChannel(VirtualBusAt(FreeLoopbackPort()));
        Init();
    }, Unload, Nothing);

    // A client of the bus that takes nothing more: the relay's end waits for it, then lets it go.
    std::optional<LinePeer> stuck;
    Measure("unloading, a client of the bus served here taking nothing", [&] {
        Load();
        const uint16_t port = FreeLoopbackPort();
        SetChannel(VirtualBusAt(port));
        Init();
        stuck = LinePeer::ConnectTo(port, 4096);
        stuck->SendLine("connect:can0");
        WriteUntilFull();  // the relay reads the registration meanwhile, then fills what the client holds
    }, Unload, [&] { stuck.reset(); });
    Load();
}

// Senders that each send a RAW line a datagram to a port of this machine as fast as they can,
// for at most MaxFlood, or until the flood ends.
class DatagramFlood {
public:
    static constexpr std::chrono::seconds MaxFlood{10};

    DatagramFlood(uint16_t port, int senders)
    {
        for (int i = 0; i < senders; ++i)
            senders_.emplace_back([this, port] { Send(port); });
        while (sent_ < 10000) {
            std::this_thread::yield();
        }
    }
    ~DatagramFlood()
    {
        ending_ = true;
        for (std::thread& sender : senders_)
            sender.join();
    }

private:
    void Send(uint16_t port)
    {
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        constexpr char line[] = "12:00:00.000 R 09F11213 00 16 3A FF 7F FF 7F FD\r\n";
        const auto end = std::chrono::steady_clock::now() + MaxFlood;
        while (!ending_ && std::chrono::steady_clock::now() < end) {
            if (sendto(socket, line, sizeof line - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                ++sent_;
        }
        close(socket);
    }

    std::atomic<bool> ending_{false};
    std::atomic<long> sent_{0};
    std::vector<std::thread> senders_;
};

void GatewayCalls()
{
    // Taken from any sender, or dropped as not from the one named.
    for (const char* named : {"", "127.0.0.2"}) {
        std::optional<DatagramFlood> flood;
        uint16_t port = 0;
        const std::string what = std::string("ydraw CAN_Close, seven senders flooding its UDP port, ") +
                                 (*named != '\0' ? "datagrams dropped" : "datagrams taken");
        Measure(what.c_str(), [&] {
            port = FreeLoopbackPort();
            SetChannel("ydraw:udp://" + std::string(named) + ":" + std::to_string(port));
            Init();
            flood.emplace(port, 7);
        }, Close, [&] { flood.reset(); });
    }
}

// iproute2's ip, found on the PATH and run without a shell, whose own ip may differ.
bool Ip(const std::string& arguments)
{
    std::vector<std::string> words{"ip"};
    for (size_t start = 0, end; start < arguments.size(); start = end + 1) {
        end = std::min(arguments.find(' ', start), arguments.size());
        words.push_back(arguments.substr(start, end - start));
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child;
    int status = 0;
    return posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ControllerCalls(const std::string& interface)
{
    const std::string link = "link set " + interface;
    Measure("socketcan CAN_Init, a controller down: given its timing, brought up", [&] { Ip(link + " down"); },
            Init, Close);
    Measure("socketcan CAN_Init, a controller up at 125 kbit/s: taken down, given it", [&] {
        Ip(link + " down");
        Ip(link + " up type can bitrate 125000");
    }, Init, Close);
    Measure("socketcan CAN_Init, a controller up at 250 kbit/s: used as it is", Nothing, Init, Close);
    Measure("socketcan CAN_Close", Init, Close, Nothing);
    Measure("unloading, the channel open", [] {
        Load();
        Init();
    }, Unload, Nothing);
    Measure("unloading, the channel open on a controller taken down", [&] {
        Load();
        Init();
        Ip(link + " down");
    }, Unload, [&] { Ip(link + " up"); });
    Load();
}

}  // namespace

int main()
{
    if (!Load()) {
        std::fprintf(stderr, "driver_calls_bench: no driver beside the benchmark\n");
        return 1;
    }
    const char* channel = std::getenv("VEILLE_BUS_CHANNEL");
    const std::string controller =
        channel != nullptr && std::string(channel).starts_with("socketcan:") ? std::string(channel).substr(10) : "";
    std::printf("%-72s %9s %9s   (ms, %d runs each)\n", "call", "median", "longest", Repeats);
    if (controller.empty()) {
        VirtualBusCalls();
        GatewayCalls();
    }
    else
        ControllerCalls(controller);
    ReleaseDriver();
    return 0;
}
