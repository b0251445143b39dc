// The driver library loaded from beside the test, on every channel whose CAN_Init awaits the far
// end's answer to a command: a far end that keeps sending as fast as the link reads, but never
// the answer, holds CAN_Init no longer than the bound PcanUsb.h gives it.
#include "ActisenseFrame.h"
#include "DriverHarness.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread runs on `cpu` alone from now on.
void OnCpu(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Longer than any bound: an unbounded wait lasts as long as this far end streams.
constexpr std::chrono::seconds StreamingTime{8};

// A far end that writes `chunk` again and again, from the moment the link opens it until the
// link lets go or StreamingTime has passed: the master side of a pseudo-terminal, or the first
// client of a TCP port of this machine.
class StreamingFarEnd {
public:
    using Transport = ThreadedFarEnd::Transport;

    // The far end writes from `cpu` alone.
    StreamingFarEnd(Transport transport, std::string chunk, int cpu)
        : chunk_(std::move(chunk)), cpu_(cpu), end_(transport, O_NONBLOCK), interface(end_.interface)
    {
        end_.Start([this] { Stream(); });
    }

private:
    void Stream()
    {
        OnCpu(cpu_);
        const Clock::time_point end = Clock::now() + StreamingTime;
        end_.Connect(end);
        std::string_view left = chunk_;
        while (!end_.Stopping() && end_.stream && Clock::now() < end) {
            pollfd writable{end_.stream.Get(), POLLOUT, 0};
            if (poll(&writable, 1, 20) <= 0 || !(writable.revents & POLLOUT))
                continue;
            const ssize_t written = end_.WriteSome(left);
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return;  // let go
            left.remove_prefix(written > 0 ? size_t(written) : 0);
            if (left.empty())
                left = chunk_;
        }
    }

    const std::string chunk_;
    const int cpu_;
    ThreadedFarEnd end_;  // after what its thread uses, so that the thread stops first

public:
    const std::string interface;
};

// Far more than a link reads at once, so that each write keeps the stream full.
constexpr size_t Chunk = 256 * 1024;

// `piece` repeated to about `size` bytes.
std::string Repeated(std::string_view piece, size_t size)
{
    std::string text;
    while (text.size() < size)
        text += piece;
    return text;
}

std::string Actisense(uint8_t command, std::vector<uint8_t> data)
{
    const ActisenseFrameBytes frame = ComposeActisenseFrame(command, data);
    return std::string(reinterpret_cast<const char*>(frame.View().data()), frame.View().size());
}

// A system status report: no message, no answer.
const std::string ActisenseStatus = Actisense(GatewayAnswerCommand, {SystemStatusNumber, 0, 0x0E, 0, 0, 0, 0, 0, 0, 0,
                                                                     0, 0, 1, 6, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0});
// The acknowledgment of a mode, saying the transfer mode is in force: as an NGX-1 that is put
// back in it, then keeps talking through its restart.
const std::string ActisenseInTransferMode =
    Actisense(GatewayAnswerCommand, {OperatingModeNumber, 0, 0x0E, 0x00, 0x8C, 0x0F, 0x03, 0x00, 0, 0, 0, 0,
                                     uint8_t(TransferNormalMode), 0});

TEST(AnswerWait, AFarEndThatStreamsButNeverAnswersHoldsInitNoLongerThanItsBound)
{
    using Transport = StreamingFarEnd::Transport;
    const struct Case {
        const char* what;
        const char* plugin;
        Transport transport;
        std::string chunk;
        DriverStatus status;
        std::chrono::milliseconds bound;  // as PcanUsb.h gives it
    } cases[] = {
        {"slcan, frames", "slcan", Transport::Pty, Repeated("t12380011223344556677\r", Chunk), ILLHW,
         std::chrono::milliseconds(1000)},
        // CAN Direct asked for, then every PGN: a second for each.
        {"actisense, status reports", "actisense", Transport::Pty, Repeated(ActisenseStatus, Chunk), ILLHW,
         std::chrono::milliseconds(2000)},
        // Answered at once, in the transfer mode: its restart waited for, then the last answer.
        {"actisense, talking through its restart", "actisense", Transport::Pty, Repeated(ActisenseInTransferMode, 64),
         ILLNET, std::chrono::milliseconds(4500)},
        {"ikonvert, messages", "ikonvert", Transport::Pty,
         Repeated("!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=\r\n", Chunk), ILLHW, std::chrono::milliseconds(1000)},
        {"ikonvert, a NavLink2's messages", "ikonvert", Transport::Tcp,
         Repeated("!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=\r\n", Chunk), ILLNET, std::chrono::milliseconds(1000)},
        {"socketcand, frames", "socketcand", Transport::Tcp, Repeated("< frame 123 0.000000 11 >", Chunk), ILLNET,
         std::chrono::milliseconds(1000)},
    };
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    // The far end and CAN_Init's caller on one CPU: the far end, woken as soon as the link has
    // read, fills the stream again before the link's next read, as a gateway that sends faster
    // than its reader reads.
    cpu_set_t all;
    pthread_getaffinity_np(pthread_self(), sizeof all, &all);
    const int cpu = sched_getcpu();
    for (const Case& c : cases) {
        OnCpu(cpu);
        StreamingFarEnd farEnd(c.transport, c.chunk, cpu);
        const std::string interface = farEnd.interface + (std::string(c.plugin) == "socketcand" ? "/can0" : "");
        SetDriverChannel(QString::fromStdString(std::string(c.plugin) + ":" + interface));
        StandardError said;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << c.what;
        pthread_setaffinity_np(pthread_self(), sizeof all, &all);
        EXPECT_LE(clock.elapsed(), c.bound.count() + 500) << c.what;
        const QString text = said.Text();
        EXPECT_EQ(text.count('\n'), 1) << c.what << ": " << text.toStdString();
        DriverBinding.CAN_Close();
    }
}

}  // namespace
