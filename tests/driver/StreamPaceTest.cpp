// The driver library loaded from beside the test, on every link that reads a stream whose far
// end can wait (a TCP connection, a pseudo-terminal): a far end that writes as fast as the link
// takes, while the reader reads nothing, then reads every frame, in order, none lost. The link
// stops taking bytes while the queue is full, and the sender waits.
#include "ActisenseFrame.h"
#include "CandumpLine.h"
#include "DriverHarness.h"
#include "IkonvertLine.h"
#include "MxpgnSentence.h"
#include "N2kAsciiLine.h"
#include "ReceiveQueue.h"
#include "ScriptedFarEnd.h"
#include "SocketcandMessage.h"
#include "YdRawLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Four queues' worth: the link must leave most of them with the sender.
constexpr uint32_t FrameCount = 4 * ReceiveQueueCapacity;
// How long a far end that can write nothing more counts as waiting for the reader.
constexpr std::chrono::milliseconds Waiting{200};

// What the far end awaits from the link, then answers, before its frames: an empty awaited text
// answers at once.
using Script = std::vector<std::pair<std::string, std::string>>;

// A gateway of the test's own: the master side of a pseudo-terminal, or the server of one TCP
// connection, that plays `script` and then writes `frames` as fast as the link takes them.
class FloodingFarEnd {
public:
    using Transport = ThreadedFarEnd::Transport;

    FloodingFarEnd(Transport transport, Script script, std::string frames)
        : script_(std::move(script)), frames_(std::move(frames)), end_(transport, O_NONBLOCK), interface(end_.interface)
    {
        end_.Start([this] { Play(); });
    }

    // All written, or nothing more taken for a while: the reader is behind.
    bool WrittenOrWaiting() const { return written_ || waitingSince_.load() != 0; }

private:
    void Play()
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
        end_.Connect(end);
        std::string heard;
        for (const auto& [awaited, answer] : script_) {
            while (!end_.Stopping() && Clock::now() < end && heard.find(awaited) == std::string::npos) {
                pollfd readable{end_.stream.Get(), POLLIN, 0};
                char bytes[256];
                const ssize_t got = poll(&readable, 1, 20) > 0 ? read(end_.stream.Get(), bytes, sizeof bytes) : 0;
                heard.append(bytes, size_t(std::max<ssize_t>(got, 0)));
            }
            heard.clear();
            Write(answer, end);
        }
        written_ = Write(frames_, end);
    }

    bool Write(std::string_view bytes, Clock::time_point end)
    {
        Clock::time_point progress = Clock::now();
        while (!bytes.empty() && !end_.Stopping() && Clock::now() < end) {
            pollfd writable{end_.stream.Get(), POLLOUT, 0};
            const ssize_t written = poll(&writable, 1, 20) > 0 && (writable.revents & POLLOUT) ? end_.WriteSome(bytes) : 0;
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (written > 0) {
                bytes.remove_prefix(size_t(written));
                progress = Clock::now();
            } else if (Clock::now() - progress > Waiting && waitingSince_ == 0) {
                waitingSince_ = progress.time_since_epoch().count();
            }
        }
        return bytes.empty();
    }

    const Script script_;
    const std::string frames_;
    std::atomic<bool> written_ = false;
    std::atomic<int64_t> waitingSince_ = 0;
    ThreadedFarEnd end_;  // after what its thread uses, so that the thread stops first

public:
    const std::string interface;
};

// Frame `number` of the flood carries its number in its eight bytes, least significant first: a
// heading (PGN 127250, one frame) from source 3.
constexpr uint32_t FloodId = 0x09F11203;

std::array<uint8_t, 8> Bytes(uint32_t number)
{
    std::array<uint8_t, 8> bytes{};
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = uint8_t(number >> (8 * i));
    return bytes;
}

CanMsg FloodFrame(uint32_t number)
{
    CanMsg frame{FloodId, MsgTypeExtended, 8, {}};
    const std::array<uint8_t, 8> bytes = Bytes(number);
    std::copy(bytes.begin(), bytes.end(), frame.Data);
    return frame;
}

N2kMessage FloodMessage(const std::array<uint8_t, 8>& bytes)
{
    return {2, 127250, 3, 255, bytes.data(), bytes.size()};
}

using Writing = std::function<std::string(uint32_t number)>;

std::string Written(const Writing& write)
{
    std::string text;
    for (uint32_t number = 0; number < FrameCount; ++number)
        text += write(number);
    return text;
}

std::string RawText(uint32_t number)
{
    return std::string(RawLine({number % MillisPerDay, 'R', FloodId, 8, Bytes(number)}).View());
}

std::string MxpgnText(uint32_t number)
{
    return MxpgnSentence({2, 0x01F112, 3, 8, Bytes(number)});
}

std::string CandumpText(uint32_t number)
{
    return std::string(CandumpLine({number, 0, FloodFrame(number)}, "can0").View());
}

std::string SocketcandText(uint32_t number)
{
    return std::string(SocketcandFrameMessage({number, 0, FloodFrame(number)}).View());
}

std::string N2kAsciiText(uint32_t number)
{
    const std::array<uint8_t, 8> bytes = Bytes(number);
    return std::string(N2kAsciiLineOf(number % 86400000, FloodMessage(bytes)).View());
}

std::string IkonvertText(uint32_t number)
{
    const std::array<uint8_t, 8> bytes = Bytes(number);
    return std::string(IkonvertLine(FloodMessage(bytes), number % 1000000).View());
}

std::string ActisenseBytes(uint8_t command, std::span<const uint8_t> data)
{
    const ActisenseFrameBytes frame = ComposeActisenseFrame(command, data);
    return std::string(reinterpret_cast<const char*>(frame.View().data()), frame.View().size());
}

std::string ActisenseText(uint32_t number)
{
    const std::array<uint8_t, 8> bytes = Bytes(number);
    std::array<uint8_t, 11 + MaxActisensePayload> data{};
    const size_t size = WriteReceivedN2k({2, 127250, 255, 3, number, bytes}, data);
    return ActisenseBytes(N2kReceivedCommand, std::span(data.data(), size));
}

// The acknowledgment of "receive all", in that mode.
std::string ActisenseReceiveAll()
{
    const std::array<uint8_t, 3> command = OperatingModeCommand(TransferReceiveAllMode);
    return ActisenseBytes(GatewayCommand, command);
}

std::string ActisenseAcknowledgment()
{
    const std::vector<uint8_t> data = {OperatingModeNumber, 0, 0x0E, 0x00, 0x8C, 0x0F, 0x03, 0x00, 0, 0, 0, 0,
                                       uint8_t(TransferReceiveAllMode), 0};
    return ActisenseBytes(GatewayAnswerCommand, data);
}

TEST(StreamPace, EveryStreamLinkLeavesTheBytesWithTheSenderWhileTheReaderIsBehind)
{
    using Transport = FloodingFarEnd::Transport;
    const struct Case {
        const char* plugin;
        Transport transport;
        Script script;
        Writing write;
    } cases[] = {
        {"ydraw", Transport::Tcp, {}, RawText},
        {"ydraw", Transport::Pty, {{"0\n", ""}}, RawText},
        {"mxpgn", Transport::Tcp, {}, MxpgnText},
        {"candump", Transport::Tcp, {}, CandumpText},
        {"socketcand", Transport::Tcp, {{"", "< hi >"}, {"< open can0 >", "< ok >"}, {"< rawmode >", "< ok >"}},
         SocketcandText},
        {"n2kascii", Transport::Tcp, {}, N2kAsciiText},
        {"ikonvert", Transport::Tcp,
         {{"N2NET_OFFLINE\r\n", "$PDGY,TEXT,Digital_Yacht_Navlink2\r\n"},
          {"N2NET_MODE,15\r\n", "$PDGY,ACK,N2NET_MODE\r\n"},
          {"N2NET_INIT,ALL\r\n", "$PDGY,ACK,N2NET_INIT,ALL\r\n"}},
         IkonvertText},
        {"ikonvert", Transport::Pty,
         {{"N2NET_OFFLINE\r\n", "$PDGY,ACK,N2NET_OFFLINE\r\n"}, {"N2NET_INIT,ALL\r\n", "$PDGY,ACK,N2NET_INIT,ALL\r\n"}},
         IkonvertText},
        {"actisense", Transport::Pty, {{ActisenseReceiveAll(), ActisenseAcknowledgment()}}, ActisenseText},
    };
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    for (const Case& c : cases) {
        const std::string what = std::string(c.plugin) + (c.transport == Transport::Tcp ? " over TCP" : " on a pty");
        FloodingFarEnd farEnd(c.transport, c.script, Written(c.write));
        const std::string onGateway = std::string(c.plugin) == "socketcand" ? "/can0" : "";
        SetDriverChannel(QString::fromStdString(std::string(c.plugin) + ":" + farEnd.interface + onGateway));
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u) << what;
        // The reader reads nothing until the far end has written all, or can write no more.
        ASSERT_TRUE(WaitFor([&] { return farEnd.WrittenOrWaiting(); })) << what;
        uint32_t next = 0;
        DriverStatus lost = 0;
        WaitFor([&] {
            CanMsg message;
            while (next < FrameCount) {
                const DriverStatus status = DriverBinding.CAN_Read(&message);
                if (status != 0) {
                    lost |= status & (QOVERRUN | OVERRUN);
                    if (status & QRCVEMPTY)
                        break;
                    continue;
                }
                const std::array<uint8_t, 8> expected = Bytes(next);
                if (message.Id != FloodId || message.Len != 8 || !std::equal(expected.begin(), expected.end(), message.Data))
                    return true;  // out of turn: those before it were lost
                ++next;
            }
            return next == FrameCount;
        });
        EXPECT_EQ(next, FrameCount) << what << ": the frames from " << next << " on did not come in turn";
        EXPECT_EQ(lost, 0u) << what;
        DriverBinding.CAN_Close();
    }
}

}  // namespace
