// The driver library loaded from beside the test, on an actisense channel: the simulator's
// gateway playing a real capture, and gateways of the test's own on pseudo-terminals for what a
// gateway may answer, send wrongly, or do by going away; canboatjs (make peers) reading the
// simulator's gateway and composing frames that the link reads.
#include "ActisenseFrame.h"
#include "ActisenseLink.h"
#include "DriverHarness.h"
#include "MessageFrames.h"
#include "ScriptedFarEnd.h"
#include "StandardError.h"
#include "StartedProgram.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

DriverStatus Code(DriverStatus status) { return status & ERRCODEMASK; }

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

Bytes Frame(uint8_t command, const Bytes& data)
{
    const ActisenseFrameBytes frame = ComposeActisenseFrame(command, data);
    return Bytes(frame.View().begin(), frame.View().end());
}

// A message of `length` bytes, each its own index, from source 0xCC.
Bytes Message(uint32_t pgn, uint8_t length)
{
    Bytes payload(length);
    for (uint8_t i = 0; i < length; ++i)
        payload[i] = i;
    ReceivedN2k message{2, pgn, 0xFF, 0xCC, 1234, payload};
    std::array<uint8_t, 11 + MaxActisensePayload> data{};
    return Frame(N2kReceivedCommand, Bytes(data.begin(), data.begin() + WriteReceivedN2k(message, data)));
}

// The frames the bus carried for the messages in `bytes`, as a fresh link splits them.
std::vector<CanMsg> FramesOf(const Bytes& bytes)
{
    ActisenseReader reader;
    MessageFrames splitter;
    std::vector<CanMsg> frames;
    reader.Take(bytes, [&](const ActisenseFrame& frame) {
        if (frame.command != N2kReceivedCommand)
            return;
        if (const std::optional<ReceivedN2k> message = ParseReceivedN2k(frame.data))
            for (const CanMsg& busFrame : splitter.Split(AsN2kMessage(*message)))
                frames.push_back(busFrame);
    });
    return frames;
}

Bytes Answer(int32_t error, std::optional<uint16_t> mode)
{
    Bytes data = {OperatingModeNumber, 0, 0x0E, 0x00, 0x8C, 0x0F, 0x03, 0x00};
    for (size_t i = 0; i < 4; ++i)
        data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(error) >> (8 * i)));
    if (mode) {
        data.push_back(static_cast<uint8_t>(*mode));
        data.push_back(static_cast<uint8_t>(*mode >> 8));
    }
    return Frame(GatewayAnswerCommand, data);
}

// An answer that refuses: the gateway's error code for a value it does not have.
Bytes Refusal()
{
    return Answer(-1159, std::nullopt);
}

// A gateway without CAN Direct (an NGT-1, an NGX-1 of older firmware) answering as `answer` says
// every other mode.
std::function<std::optional<Bytes>(uint16_t)> WithoutCanDirect(std::function<std::optional<Bytes>(uint16_t)> answer)
{
    return [answer](uint16_t mode) { return mode == CanDirectMode ? std::optional(Refusal()) : answer(mode); };
}

// A BST-D0 message of `length` bytes, each its own index, from source 0xCC, as the bus carried it.
Bytes BusMessageFrame(uint32_t pgn, size_t length, uint8_t control = 0, uint8_t destination = 0xFF)
{
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i)
        payload[i] = static_cast<uint8_t>(i);
    BusMessage message{3, pgn, destination, 0xCC, control, 1234, payload};
    std::array<uint8_t, MaxActisenseData> data{};
    return Frame(N2kMessageCommand, Bytes(data.begin(), data.begin() + WriteBusMessage(message, data)));
}

// A BST-95 frame of the bus.
Bytes CanFrame(uint32_t id, const Bytes& payload)
{
    std::array<uint8_t, MaxCanFrameData> data{};
    return Frame(CanFrameCommand, Bytes(data.begin(), data.begin() + WriteCanFrame(id, payload, 99, data)));
}

CanMsg Extended(uint32_t id, const Bytes& payload)
{
    CanMsg frame{};
    frame.Id = id;
    frame.MsgType = MsgTypeExtended;
    frame.Len = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame.Data);
    return frame;
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A system status: one channel, one buffer, with `dropped` messages dropped.
Bytes Status(uint8_t dropped)
{
    return Frame(GatewayAnswerCommand, {SystemStatusNumber, 0, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        1, 6, 2, 0, dropped, 0, 0, 1, 1, 0, 0, 0});
}

// A gateway of the test's own: the master side of a pseudo-terminal, which the driver opens, and
// a thread that answers each operating mode it is sent as `answer` says, while CAN_Init waits.
class TestGateway {
public:
    using Answering = std::function<std::optional<Bytes>(uint16_t mode)>;

    explicit TestGateway(Answering answer)
        : answer_(std::move(answer)), end_(ThreadedFarEnd::Transport::Pty, O_NONBLOCK),
          device(QString::fromStdString(end_.interface))
    {
        end_.Start([this] { Answer(); });
    }
    void StopAnswering() { end_.Stop(); }
    void PullOut() { end_.stream = UniqueFd(); }
    void Send(const Bytes& bytes)
    {
        ASSERT_EQ(write(end_.stream.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::vector<uint16_t> Modes()
    {
        std::lock_guard lock(mutex_);
        return modes_;
    }
    QString Channel() const { return "actisense:" + device; }

private:
    void Answer()
    {
        ActisenseReader reader;
        const int master = end_.stream.Get();
        while (!end_.Stopping()) {
            pollfd readable{master, POLLIN, 0};
            if (poll(&readable, 1, 20) <= 0)
                continue;
            uint8_t bytes[256];
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0)
                continue;
            reader.Take(std::span(bytes, size_t(got)), [&](const ActisenseFrame& frame) {
                if (frame.command != GatewayCommand || frame.data.size() != 3 || frame.data[0] != OperatingModeNumber)
                    return;
                const uint16_t mode = static_cast<uint16_t>(frame.data[1] | frame.data[2] << 8);
                {
                    std::lock_guard lock(mutex_);
                    modes_.push_back(mode);
                }
                if (const std::optional<Bytes> answer = answer_(mode))
                    (void)!write(master, answer->data(), answer->size());
            });
        }
    }

    Answering answer_;
    std::mutex mutex_;
    std::vector<uint16_t> modes_;
    ThreadedFarEnd end_;  // after what its thread uses, so that the thread stops first

public:
    const QString device;
};

class ActisenseDriver : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(driver.bound); }
    void TearDown() override { DriverBinding.CAN_Close(); }

    LoadedDriver driver;
    CanMsg message{};
};

TEST_F(ActisenseDriver, TheCapturePlayedBySimulatorReadsAsTheFramesItsMessagesSplitInto)
{
    const char* capturePath = VEILLE_BUS_SAMPLES "/ydnu-02-raymarine-ev1.dle";
    std::ifstream file(capturePath, std::ios::binary);
    const std::vector<CanMsg> expected = FramesOf(Bytes{std::istreambuf_iterator<char>(file), {}});
    ASSERT_GT(expected.size(), 23535u) << "fast packets add frames";

    QProcess simulator;
    simulator.start(VEILLE_BUS_SIM, {"--channel", "actisense:pty", "--replay", capturePath, "--speed", "50"});
    ASSERT_TRUE(WaitFor([&] { return simulator.canReadLine(); }));
    const QString line = QString::fromUtf8(simulator.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("veille-bus-sim: Actisense gateway on ")) << line.toStdString();
    SetDriverChannel("actisense:" + line.section(' ', -1));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);

    std::vector<CanMsg> read;
    DriverStatus last = 0;
    WaitFor([&] {
        while ((last = DriverBinding.CAN_Read(&message)) == 0)
            read.push_back(message);
        return Code(last) == ILLHW;
    }, 60000);
    EXPECT_EQ(last, QRCVEMPTY | ILLHW) << "the gateway gone at the end of the log, nothing lost before";
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_TRUE(Same(read[i], expected[i])) << "frame " << i;
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW) << "until CAN_Close";
    EXPECT_EQ(DriverBinding.CAN_Write(&expected[0]), XMTFULL);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    simulator.waitForFinished(5000);
    EXPECT_EQ(simulator.exitCode(), 0);
}

// The simulator's gateway joins a fast packet into its message, as an NGT-1 does: the link reads
// the frames the bus carried for it, between single frames; an 11-bit frame is not carried.
TEST_F(ActisenseDriver, TheSimulatorsGatewayPassesFastPacketsJoined)
{
    QTemporaryDir files;
    QFile log(files.filePath("bus.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    const QByteArray frames[] = {
        "09F11203#D82DB40000000001",                                                        // heading
        "09F10500#0015010203040506", "09F10500#01070809101112FF", "09F10500#021314151617FFFF",  // 127237, 21 bytes
        "09F10500#03FFFFFFFFFFFFFF",
        "18EA2301#00EE00",  // a request, single frame
    };
    for (const QByteArray& frame : frames)
        log.write("(0.000000) can0 " + frame + '\n');
    log.write("(0.001000) can0 123#0102\n");
    log.close();
    Started simulator(VEILLE_BUS_SIM, {"--channel", "actisense:pty", "--replay", log.fileName()});
    const QString line = simulator.Line();
    ASSERT_TRUE(line.startsWith("veille-bus-sim: Actisense gateway on ")) << line.toStdString();
    SetDriverChannel("actisense:" + line.section(' ', -1));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);

    QStringList read;
    WaitFor([&] {
        DriverStatus status;
        while ((status = DriverBinding.CAN_Read(&message)) == 0)
            read << QStringLiteral("%1#%2")
                        .arg(message.Id, 8, 16, QLatin1Char('0'))
                        .arg(QByteArray(reinterpret_cast<const char*>(message.Data), message.Len).toHex())
                        .toUpper();
        return Code(status) == ILLHW;
    });
    QStringList expected;
    for (const QByteArray& frame : frames)
        expected << QString::fromLatin1(frame);
    EXPECT_EQ(read.join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST_F(ActisenseDriver, OnlyWholeMessagesAfterTheAcknowledgmentAreFramesAndEachReportOfLossesIsTold)
{
    // A message just before the acknowledgment is not yet one that passes every PGN.
    TestGateway gateway(WithoutCanDirect([](uint16_t mode) {
        Bytes answer = Message(130306, 8);
        const Bytes acknowledgment = Answer(0, mode);
        answer.insert(answer.end(), acknowledgment.begin(), acknowledgment.end());
        return std::optional(answer);
    }));
    SetDriverChannel(gateway.Channel());
    StandardError said;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(gateway.Modes(), (std::vector<uint16_t>{CanDirectMode, TransferReceiveAllMode}));
    EXPECT_EQ(said.Text(), "libpcan_usb: " + gateway.Channel() +
                               ": no CAN Direct (operating mode 5) on this gateway: every PGN passes (mode 2), the "
                               "frames of its joined messages split again\n");

    const Bytes heading = Message(127250, 8);
    Bytes badSum = heading;
    badSum[8] ^= 0x01;
    Bytes badLength = heading;
    badLength[3] = 7;
    badLength[badLength.size() - 3] = static_cast<uint8_t>(badLength[badLength.size() - 3] + 1);
    Bytes badEscape = heading;
    badEscape.insert(badEscape.begin() + 6, {0x10, 0x07});
    Bytes endless = {0x10, 0x02, 0x93};
    endless.resize(2000, 0x42);
    const Bytes fastPacket = Message(129029, 43);
    Bytes sent;
    for (const Bytes& part : {heading, badSum, badLength, badEscape, endless, fastPacket, Message(127250, 9),
                              Message(59904, 3), heading})
        sent.insert(sent.end(), part.begin(), part.end());
    gateway.Send(sent);
    const std::vector<CanMsg> expected =
        FramesOf([&] {
            Bytes good;
            for (const Bytes& part : {heading, fastPacket, Message(127250, 9), Message(59904, 3), heading})
                good.insert(good.end(), part.begin(), part.end());
            return good;
        }());
    ASSERT_EQ(expected.size(), 1u + 7 + 2 + 1 + 1);
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;

    // The reads up to the next frame, and how many of them told OVERRUN: a loss is told by the
    // first read after it, ahead of the frames that came after it.
    auto overrunsBeforeAFrame = [&] {
        int overruns = 0;
        bool framed = false;
        WaitFor([&] {
            while (!framed) {
                const DriverStatus status = DriverBinding.CAN_Read(&message);
                framed = status == 0;
                overruns += (status & OVERRUN) != 0;
                if (status & QRCVEMPTY)
                    break;
            }
            return framed;
        });
        return framed ? overruns : -1;
    };
    // Each report tells of the messages lost since the one before: a loss that goes on is told
    // by every report, and said again each time.
    gateway.Send(Status(0));
    gateway.Send(Status(3));
    gateway.Send(Message(127250, 8));
    EXPECT_EQ(overrunsBeforeAFrame(), 1) << "a report of losses, told before the frame after it";
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    gateway.Send(Status(1));
    gateway.Send(Message(127250, 8));
    EXPECT_EQ(overrunsBeforeAFrame(), 1) << "the next report of losses, told again";
    gateway.Send(Status(0));
    gateway.Send(Message(127250, 8));
    EXPECT_EQ(overrunsBeforeAFrame(), 0) << "a report without losses";

    gateway.StopAnswering();
    gateway.PullOut();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLHW; }));
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | ILLHW);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    EXPECT_EQ(Code(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames)), ILLHW) << "no such device any more";
}

TEST_F(ActisenseDriver, AGatewayOutsideItsTransferModeIsPutBackInItFirst)
{
    // As an NGX-1 does: receive all is refused until the gateway is in its transfer mode.
    uint16_t inForce = 4;
    TestGateway gateway(WithoutCanDirect([&](uint16_t mode) -> std::optional<Bytes> {
        if (mode == TransferReceiveAllMode && inForce != TransferNormalMode)
            return Answer(-1152, std::nullopt);
        inForce = mode;
        return Answer(0, mode);
    }));
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(gateway.Modes(), (std::vector<uint16_t>{CanDirectMode, TransferReceiveAllMode, TransferNormalMode,
                                                      TransferReceiveAllMode}));
}

// An NGX-1 of CAN Direct: asked for it first, it sends the bus's frames as they were, fast-packet
// sequence bits and all, and whatever else it sends is read as well.
TEST_F(ActisenseDriver, CanDirectIsAskedForFirstAndItsFramesAreTheBussOwn)
{
    TestGateway gateway([](uint16_t mode) { return std::optional(Answer(0, mode)); });
    SetDriverChannel(gateway.Channel());
    StandardError said;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(gateway.Modes(), std::vector<uint16_t>{CanDirectMode});
    EXPECT_EQ(said.Text(), "libpcan_usb: " + gateway.Channel() + ": CAN Direct (operating mode 5): the bus's own frames\n");

    // A fast packet's two frames of sequence 5, an addressed frame, no data, every byte 0x10.
    const std::vector<CanMsg> frames = {Extended(0x0DF80503, {0xA0, 0x09, 0, 1, 2, 3, 4, 5}),
                                        Extended(0x0DF80503, {0xA1, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF}),
                                        Extended(0x18EA2301, {0x00, 0xEE, 0x00}), Extended(0x1CFF0009, {}),
                                        Extended(0x10101010, Bytes(8, 0x10))};
    Bytes sent;
    for (const CanMsg& frame : frames) {
        sent = Joined({sent, CanFrame(frame.Id, Bytes(frame.Data, frame.Data + frame.Len)),
                       Frame(CanFrameCommand, Bytes(CanFrameHeader + 9, 0x01))});
    }
    sent = Joined({sent, Message(127250, 8), BusMessageFrame(127250, 8)});
    gateway.Send(sent);
    std::vector<CanMsg> expected = frames;
    expected.push_back(FramesOf(Message(127250, 8))[0]);
    expected.push_back(Extended(0x0DF112CC, {0, 1, 2, 3, 4, 5, 6, 7}));
    // Frames of 9 data bytes are none: had one been read, the last frames would be others.
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;
}

// BST-D0 messages, whichever mode passes them: each the frames the bus carried, a fast packet
// with the sequence the gateway tells, a message of the transport protocol beyond a fast packet's.
TEST_F(ActisenseDriver, BstD0MessagesAreTheFramesTheBusCarriedForThem)
{
    TestGateway gateway(WithoutCanDirect([](uint16_t mode) { return std::optional(Answer(0, mode)); }));
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);

    Bytes badLength = BusMessageFrame(127250, 8);
    badLength[3] = static_cast<uint8_t>(badLength[3] + 1);
    badLength[badLength.size() - 3] = static_cast<uint8_t>(badLength[badLength.size() - 3] - 1);
    gateway.Send(Joined({BusMessageFrame(127250, 8), badLength, BusMessageFrame(129029, 20, 0x61),
                         BusMessageFrame(59904, 3, 0, 0x23), BusMessageFrame(126464, 300, 0x02)}));
    std::vector<CanMsg> expected = {Extended(0x0DF112CC, {0, 1, 2, 3, 4, 5, 6, 7}),
                                    Extended(0x0DF805CC, {0x60, 20, 0, 1, 2, 3, 4, 5}),
                                    Extended(0x0DF805CC, {0x61, 6, 7, 8, 9, 10, 11, 12}),
                                    Extended(0x0DF805CC, {0x62, 13, 14, 15, 16, 17, 18, 19}),
                                    Extended(0x0CEA23CC, {0, 1, 2})};
    const Bytes payload = [] {
        Bytes bytes(300);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i);
        return bytes;
    }();
    MessageFrames splitter;
    for (const CanMsg& frame : splitter.Split(N2kMessage{3, 126464, 0xCC, 0xFF, payload.data(), payload.size()}))
        expected.push_back(frame);
    ASSERT_EQ(expected.size(), 5u + 1 + 43) << "TP.CM, then 43 TP.DT";
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;
}

// Nothing the gateway sends before "receive all" is acknowledged is a frame, and none reaches
// the recording: not what it sends while it restarts in its transfer mode, whose acknowledgment
// may say no mode, whether the last command then succeeds or fails. A gateway that passes
// messages but never answers that command is read as it is once CAN_Init has returned.
TEST_F(ActisenseDriver, NothingBeforeReceiveAllIsAcknowledgedIsAFrameNorRecorded)
{
    const char* PassingEveryPgn =
        ": no CAN Direct (operating mode 5) on this gateway: every PGN passes (mode 2), the frames of its joined "
        "messages split again\n";
    const Bytes restarting = Joined({Message(130306, 8), Message(129029, 43), Message(127250, 8)});
    // As an NGX-1 outside its transfer mode; `last` answers receive all once in it.
    const auto ngx1 = [&](std::optional<Bytes> last) {
        return [&restarting, last, inTransfer = false](uint16_t mode) mutable -> std::optional<Bytes> {
            if (mode == TransferNormalMode) {
                inTransfer = true;
                return Joined({Answer(0, std::nullopt), restarting});
            }
            return inTransfer ? last : std::optional(Answer(-1152, std::nullopt));
        };
    };
    const struct {
        const char* what;
        TestGateway::Answering answer;
        DriverStatus status;
        const char* said;  // after the channel's name
    } cases[] = {
        {"restarted, then acknowledged", ngx1(Answer(0, TransferReceiveAllMode)), 0, PassingEveryPgn},
        {"restarted, then acknowledged without its mode", ngx1(Answer(0, std::nullopt)), 0, PassingEveryPgn},
        {"restarted, then refused", ngx1(Answer(-1137, std::nullopt)), ILLNET,
         ": DEVICE: the gateway refused to pass every PGN (operating mode 2): its error code -1137\n"},
        {"never answering, but passing messages", [&](uint16_t) { return std::optional(restarting); }, 0,
         ": DEVICE: no answer within a second to the command that passes every PGN, but the gateway passes messages: "
         "read as it sends them\n"},
    };
    for (const auto& c : cases) {
        QTemporaryDir files;
        const QString recorded = files.filePath("bus.log");
        qputenv("VEILLE_BUS_RECORD", recorded.toUtf8());
        TestGateway gateway(c.answer);
        SetDriverChannel(gateway.Channel());
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), c.status) << c.what;
        const QString text = said.Text();
        EXPECT_EQ(text.toStdString(),
                  ("libpcan_usb: " + gateway.Channel() + QString::fromLatin1(c.said).replace("DEVICE", gateway.device))
                      .toStdString())
            << c.what;
        size_t frames = 0;
        if (c.status == 0) {
            const Bytes after = Message(59904, 3);
            gateway.Send(after);
            const std::vector<CanMsg> expected = FramesOf(after);
            const std::vector<CanMsg> read = ReadFrames(expected.size());
            ASSERT_EQ(read.size(), expected.size()) << c.what;
            EXPECT_TRUE(Same(read[0], expected[0])) << c.what << ": the first frame is the message after CAN_Init";
            CanMsg more;
            EXPECT_EQ(DriverBinding.CAN_Read(&more), QRCVEMPTY) << c.what;
            frames = expected.size();
        }
        DriverBinding.CAN_Close();
        qunsetenv("VEILLE_BUS_RECORD");
        QFile log(recorded);
        const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        EXPECT_EQ(size_t(lines.count('\n')), frames) << c.what << ": " << lines.toStdString();
    }
}

struct InitFault {
    const char* what;
    TestGateway::Answering answer;
    DriverStatus status;
    const char* said;  // what the line says after the device's name
};

TEST_F(ActisenseDriver, InitSaysWhyTheGatewayDoesNotPassEveryPgn)
{
    const InitFault faults[] = {
        {"no answer", [](uint16_t) { return std::optional<Bytes>(); }, ILLHW,
         ": no answer within a second to the command that passes every PGN"},
        {"not acknowledged", [](uint16_t) { return std::optional(Answer(-1137, std::nullopt)); }, ILLNET,
         ": the gateway refused to pass every PGN (operating mode 2): its error code -1137"},
        {"another mode kept", [](uint16_t) { return std::optional(Answer(0, uint16_t(4))); }, ILLNET,
         ": the gateway stays in operating mode 4 when told to pass every PGN (mode 2)"},
    };
    for (const InitFault& fault : faults) {
        TestGateway gateway(fault.answer);
        SetDriverChannel(gateway.Channel());
        StandardError said;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), fault.status) << fault.what;
        const QString text = said.Text();
        EXPECT_TRUE(text.startsWith("libpcan_usb: " + gateway.Channel() + ": " + gateway.device + fault.said))
            << fault.what << ": " << text.toStdString();
        EXPECT_EQ(text.count('\n'), 1) << fault.what;
    }
    SetDriverChannel("actisense:/dev/no-such-gateway");
    StandardError said;
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), ILLHW) << "no device";
    EXPECT_TRUE(said.Text().startsWith("libpcan_usb: actisense:/dev/no-such-gateway: /dev/no-such-gateway: "));
}

// A W2K-1's data server: it sends every form of the bus it has, unasked, is sent nothing, and
// once its connection is lost is sought again.
TEST_F(ActisenseDriver, AGatewaysDataServerOverTcpIsReadUnaskedAndSoughtAgainOnceLost)
{
    LoopbackServer server(QStringLiteral("actisense"));
    ASSERT_TRUE(server.server.isListening());
    SetDriverChannel(server.Channel());
    StandardError said;
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    EXPECT_EQ(said.Text(), "");
    ASSERT_TRUE(server.Accept());
    QTcpSocket* client = server.clients.back().get();

    const Bytes sent = Joined({BusMessageFrame(127250, 8), Message(127250, 8), Status(2),
                               CanFrame(0x18EA2301, {0x00, 0xEE, 0x00})});
    client->write(reinterpret_cast<const char*>(sent.data()), qint64(sent.size()));
    ASSERT_TRUE(client->waitForBytesWritten(BusTimeoutMs));
    const std::vector<CanMsg> expected = {Extended(0x0DF112CC, {0, 1, 2, 3, 4, 5, 6, 7}), FramesOf(Message(127250, 8))[0],
                                          Extended(0x18EA2301, {0x00, 0xEE, 0x00})};
    std::vector<CanMsg> read;
    bool overrun = false;
    // The report may be told by a read that finds the queue empty, when the reader is ahead of
    // the link: every read's status counts, that one's too.
    WaitFor([&] {
        DriverStatus status;
        do {
            status = DriverBinding.CAN_Read(&message);
            overrun = overrun || (status & OVERRUN) != 0;
            if (status == 0)
                read.push_back(message);
        } while ((status & QRCVEMPTY) == 0);
        return read.size() >= expected.size();
    });
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;
    EXPECT_TRUE(overrun) << "the gateway's report of messages it dropped";
    EXPECT_EQ(client->bytesAvailable(), 0) << "no command to a data server";

    client->close();
    ASSERT_TRUE(WaitFor([] { return Code(DriverBinding.CAN_Status()) == ILLNET; }));
    ASSERT_TRUE(server.Accept());
    client = server.clients.back().get();
    const Bytes again = CanFrame(0x1CFF0009, {1});
    client->write(reinterpret_cast<const char*>(again.data()), qint64(again.size()));
    ASSERT_TRUE(client->waitForBytesWritten(BusTimeoutMs));
    ASSERT_TRUE(WaitFor([&] { return DriverBinding.CAN_Read(&message) == 0; }));
    EXPECT_TRUE(Same(message, Extended(0x1CFF0009, {1})));
    EXPECT_EQ(DriverBinding.CAN_Status(), QRCVEMPTY) << "the gateway back";
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);

    for (const char* interface : {"tcp://127.0.0.1", "tcp://", "udp://127.0.0.1:1457"}) {
        SetDriverChannel(QStringLiteral("actisense:") + interface);
        StandardError refused;
        EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), ILLHW) << interface;
        EXPECT_TRUE(refused.Text().startsWith(QStringLiteral("libpcan_usb: actisense:") + interface + ": "))
            << refused.Text().toStdString();
    }
}

// The simulator as each gateway in each of its forms, on a pseudo-terminal and as a data server,
// playing a log: what the form carries of the bus reaches the driver exact and in order.
struct SimulatedGateway {
    const char* form;
    const char* transport;
    bool sequenceKept;  // the gateway's fast-packet sequence, or the driver's own from 0 (BST-93)
};

void PrintTo(const SimulatedGateway& gateway, std::ostream* out)
{
    *out << gateway.form << " over " << gateway.transport;
}

class SimulatorAsGateway : public testing::TestWithParam<SimulatedGateway> {};

TEST_P(SimulatorAsGateway, WhatItsFormCarriesReachesTheDriverExactAndInOrder)
{
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    const SimulatedGateway gateway = GetParam();
    QTemporaryDir files;
    QFile log(files.filePath("bus.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // A heading, a fast packet's seven frames of sequence 2 (0x40 in its data), an addressed
    // request, an 11-bit frame, which no gateway carries.
    const QByteArray position = "0DF80502#402D000102030405 0DF80502#41060708090A0B0C 0DF80502#420D0E0F10111213 "
                                "0DF80502#431415161718191A 0DF80502#441B1C1D1E1F2021 0DF80502#4522232425262728 "
                                "0DF80502#46292A2B2CFFFFFF";
    QByteArray lines = "(0.000000) can0 09F11203#D82DB40000000001\n";
    double at = 0.001;
    for (const QByteArray& frame : position.split(' '))
        lines += "(" + QByteArray::number(at += 0.001, 'f', 6) + ") can0 " + frame + "\n";
    lines += "(0.020000) can0 18EA2301#00EE00\n(0.021000) can0 123#01\n(0.022000) can0 09F11203#D82DB40000000002\n";
    log.write(lines);
    log.close();

    std::vector<CanMsg> expected = {Extended(0x09F11203, {0xD8, 0x2D, 0xB4, 0, 0, 0, 0, 1})};
    for (const QByteArray& frame : position.split(' ')) {
        QByteArray data = QByteArray::fromHex(frame.mid(9));
        if (!gateway.sequenceKept)
            data[0] = char(data[0] & 0x1F);
        expected.push_back(Extended(0x0DF80502, Bytes(data.begin(), data.end())));
    }
    expected.push_back(Extended(0x18EA2301, {0x00, 0xEE, 0x00}));
    expected.push_back(Extended(0x09F11203, {0xD8, 0x2D, 0xB4, 0, 0, 0, 0, 2}));

    const bool tcp = std::string(gateway.transport) == "tcp";
    QString channel = "actisense:pty";
    if (tcp) {
        channel = QStringLiteral("actisense:tcp://127.0.0.1:%1").arg(FreePort());
    }
    Started simulator(VEILLE_BUS_SIM, {"--channel", channel, "--actisense-format", gateway.form, "--replay",
                                       log.fileName()});
    if (tcp) {
        ASSERT_TRUE(WaitFor([&] { return simulator.process.readAllStandardError().contains("serving Actisense frames"); }));
    } else {
        const QString line = simulator.Line();
        ASSERT_TRUE(line.startsWith("veille-bus-sim: Actisense gateway on ")) << line.toStdString();
        channel = "actisense:" + line.section(' ', -1);
    }
    SetDriverChannel(channel);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    ASSERT_TRUE(WaitFor([&] { return simulator.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachForm, SimulatorAsGateway,
                         testing::Values(SimulatedGateway{"bst-93", "pty", false}, SimulatedGateway{"bst-d0", "pty", true},
                                         SimulatedGateway{"bst-95", "pty", true}, SimulatedGateway{"bst-93", "tcp", false},
                                         SimulatedGateway{"bst-d0", "tcp", true}, SimulatedGateway{"bst-95", "tcp", true}),
                         [](const testing::TestParamInfo<SimulatedGateway>& info) {
                             std::string name = std::string(info.param.form) + "_" + info.param.transport;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

bool HaveActisenseSdk()
{
    return QFileInfo::exists(ACTISENSE_SDK "/code/python/utils/candirect/candirect.py") && QFileInfo::exists(PYTHON3_EXE);
}

// One of the scripts that run Actisense's own utilities, from the SDK that make peers unpacks.
Started ActisenseSdk(const QString& script, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ACTISENSE_SDK", ACTISENSE_SDK);
    environment.insert("PYTHONDONTWRITEBYTECODE", "1");
    return Started(PYTHON3_EXE, QStringList{ACTISENSE_SDK_SCRIPTS "/" + script} + arguments, environment);
}

// Actisense's own readers read the simulator's data server in BST-D0 and in BST-95 as the
// messages and frames of the log it plays.
TEST(ActisenseSdk, ItsReadersReadTheSimulatorsDataServerAsTheLogsMessagesAndFrames)
{
    if (!HaveActisenseSdk())
        GTEST_SKIP() << "Actisense's SDK is not unpacked in the build (make peers), or Debian's python3 is absent";
    QTemporaryDir files;
    QFile log(files.filePath("bus.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("(0.000000) can0 09F11203#D82DB40000000001\n"
              "(0.001000) can0 0DF80502#400A000102030405\n"
              "(0.002000) can0 0DF80502#4106070809101010\n"
              "(0.003000) can0 18EA2301#00EE00\n"
              "(0.004000) can0 123#01\n");
    log.close();
    const QStringList frames = {"95 2 127250 3 255 d82db40000000001", "95 3 129029 2 255 400a000102030405",
                                "95 3 129029 2 255 4106070809101010", "95 6 59904 1 35 00ee00"};
    const QStringList messages = {"D0 2 127250 3 255 d82db40000000001", "D0 3 129029 2 255 00010203040506070809",
                                  "D0 6 59904 1 35 00ee00"};
    for (const auto& [form, expected] : {std::pair{"bst-95", frames}, std::pair{"bst-d0", messages}}) {
        const quint16 port = FreePort();
        Started simulator(VEILLE_BUS_SIM, {"--channel", QStringLiteral("actisense:tcp://127.0.0.1:%1").arg(port),
                                           "--actisense-format", form, "--replay", log.fileName()});
        ASSERT_TRUE(WaitFor([&] { return simulator.process.readAllStandardError().contains("serving Actisense frames"); }));
        Started reader = ActisenseSdk("read-bst.py", {QString::number(port), QString::number(expected.size())});
        ASSERT_TRUE(reader.process.waitForFinished(BusTimeoutMs)) << form;
        EXPECT_EQ(reader.process.exitCode(), 0) << form << reader.process.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(reader.process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected)
            << form;
    }
}

// What Actisense's own writers compose, BST-D0 messages and BST-95 frames, is read by the link
// from a data server as the frames the bus carried, read back the same by Actisense's readers.
TEST_F(ActisenseDriver, WhatActisensesWritersComposeIsReadAsTheBussFrames)
{
    if (!HaveActisenseSdk())
        GTEST_SKIP() << "Actisense's SDK is not unpacked in the build (make peers), or Debian's python3 is absent";
    const QString position = QString("10").repeated(43);
    const QStringList composed = {"D0,127250,d82db40000000001", "D0,129029," + position, "95,59904,6,1,35,00ee00",
                                  "95,129026,2,48,255,fffc370a0010ffff"};
    Started server = ActisenseSdk("compose-bst.py", composed);
    const QString listening = server.Line();
    ASSERT_TRUE(listening.startsWith("port ")) << listening.toStdString() << server.process.readAllStandardError().toStdString();
    SetDriverChannel("actisense:tcp://127.0.0.1:" + listening.mid(5));
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);

    MessageFrames splitter;
    std::vector<CanMsg> expected;
    for (const QString& kind : composed) {
        const QStringList fields = server.Line().split(' ');
        ASSERT_EQ(fields.size(), 5) << fields.join(' ').toStdString();
        const auto priority = static_cast<uint8_t>(fields[0].toUInt());
        const uint32_t pgn = fields[1].toUInt();
        const auto source = static_cast<uint8_t>(fields[2].toUInt());
        const auto destination = static_cast<uint8_t>(fields[3].toUInt());
        const QByteArray data = QByteArray::fromHex(fields[4].toLatin1());
        const N2kMessage message{priority, pgn, source, destination, reinterpret_cast<const uint8_t*>(data.constData()),
                                 size_t(data.size())};
        if (kind.startsWith("D0")) {
            for (const CanMsg& frame : splitter.Split(message, 0))
                expected.push_back(frame);
        } else {
            expected.push_back(Extended(*MessageIdentifier(message), Bytes(data.begin(), data.end())));
        }
    }
    ASSERT_EQ(expected.size(), 1u + 7 + 1 + 1);
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;
}

// Messages of each kind, with the bytes that the protocol doubles: a source, a payload and a
// frame's length (11 + 5 = 0x10) of 0x10.
struct PeerMessage {
    uint32_t pgn;
    uint8_t priority;
    uint8_t source;
    uint8_t destination;
    const char* payload;  // hexadecimal

    QString Text() const
    {
        return QString("%1,%2,%3,%4,%5").arg(pgn).arg(priority).arg(source).arg(destination).arg(payload);
    }
    QString Read() const { return Text().replace(',', ' '); }
};

const PeerMessage Heading = {127250, 2, 3, 255, "d82db40000000001"};
const PeerMessage TimeOfDleSource = {126992, 3, 0x10, 255, "1010101010101010"};
const PeerMessage Request = {59904, 6, 1, 35, "00ee00"};
const PeerMessage Proprietary = {65280, 7, 9, 255, "3f9fdcffffffffff"};

// canboatjs's reader reads the simulator's gateway as the same messages, once told as canboatjs
// tells it to pass every PGN: its single frames, each a message.
TEST(ActisenseCanboatjs, ItsReaderReadsTheSimulatorsGatewayAsTheSameMessages)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make peers installs it";
    QTemporaryDir files;
    QFile log(files.filePath("bus.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("(0.000000) can0 09F11203#D82DB40000000001\n"
              "(0.001000) can0 0DF01010#1010101010101010\n"
              "(0.002000) can0 18EA2301#00EE00\n"
              "(0.003000) can0 1CFF0009#3F9FDCFFFFFFFFFF\n");
    log.close();
    Started simulator(VEILLE_BUS_SIM, {"--channel", "actisense:pty", "--replay", log.fileName()});
    const QString line = simulator.Line();
    ASSERT_TRUE(line.startsWith("veille-bus-sim: Actisense gateway on ")) << line.toStdString();

    const PeerMessage sent[] = {Heading, TimeOfDleSource, Request, Proprietary};
    Started reader = Canboatjs("read-actisense.js", {line.section(' ', -1), QString::number(std::size(sent))});
    ASSERT_TRUE(reader.process.waitForFinished(BusTimeoutMs)) << "canboatjs did not read every message";
    EXPECT_EQ(reader.process.exitCode(), 0) << reader.process.readAllStandardError().toStdString();
    QStringList expected;
    for (const PeerMessage& message : sent)
        expected << message.Read();
    EXPECT_EQ(QString::fromUtf8(reader.process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
}

// Frames that canboatjs composes for received messages are read as the frames the bus carried
// for them, fast packets split again.
TEST_F(ActisenseDriver, FramesCanboatjsComposesAreReadAsTheirMessagesFrames)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make peers installs it";
    const std::string position(2 * 47, '5');
    const PeerMessage sent[] = {Heading, TimeOfDleSource, {126992, 3, 0x10, 255, "1010101010"}, Request,
                                {129029, 3, 2, 255, position.c_str()}, {126208, 3, 2, 1, "0101010203040506"}};
    QStringList arguments;
    for (const PeerMessage& message : sent)
        arguments << message.Text();
    Started composer = Canboatjs("compose-actisense.js", arguments);
    ASSERT_TRUE(composer.process.waitForFinished(BusTimeoutMs));
    ASSERT_EQ(composer.process.exitCode(), 0) << composer.process.readAllStandardError().toStdString();
    const QByteArray composed = QByteArray::fromHex(composer.process.readAllStandardOutput().replace('\n', ""));
    ASSERT_FALSE(composed.isEmpty());

    TestGateway gateway(WithoutCanDirect([&](uint16_t mode) {
        Bytes answer = Answer(0, mode);
        answer.insert(answer.end(), composed.begin(), composed.end());
        return std::optional(answer);
    }));
    SetDriverChannel(gateway.Channel());
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    MessageFrames splitter;
    std::vector<CanMsg> expected;
    for (const PeerMessage& message : sent) {
        const QByteArray payload = QByteArray::fromHex(message.payload);
        const N2kMessage whole{message.priority, message.pgn, message.source, message.destination,
                               reinterpret_cast<const uint8_t*>(payload.constData()), size_t(payload.size())};
        for (const CanMsg& frame : splitter.Split(whole))
            expected.push_back(frame);
    }
    ASSERT_EQ(expected.size(), 1u + 1 + 1 + 1 + 7 + 2);
    const std::vector<CanMsg> read = ReadFrames(expected.size());
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << "frame " << i;
    CanMsg more;
    EXPECT_EQ(DriverBinding.CAN_Read(&more), QRCVEMPTY);
}

}  // namespace
