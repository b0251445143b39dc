// The pcdin link against canboatjs, which no one here wrote, and the simulator as a SeaSmart
// gateway: a real gateway's capture, played by the simulator through each transport, reaches the
// driver as the frames its messages split into, priority 0 to every device; canboatjs's parser
// reads the simulator's sentences as the messages they carry, and our link reads the sentences
// canboatjs writes. The capture lies in tests/data, canboatjs in the build, where make test
// installs it; without them these tests are skipped.
#include "DriverHarness.h"
#include "MessageFrames.h"
#include "MessageJoiner.h"
#include "ReadLog.h"
#include "ScriptedFarEnd.h"
#include "StartedProgram.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Capture = VEILLE_BUS_SAMPLES "/merrimac-ydwg-2020.raw";

std::unique_ptr<Started> Simulator(const QString& channel)
{
    return std::make_unique<Started>(QStringLiteral(VEILLE_BUS_SIM),
                                     QStringList{QStringLiteral("--channel"), channel, QStringLiteral("--replay"), QString(Capture)});
}

struct Message {
    uint32_t pgn;
    uint8_t source;
    QByteArray payload;
};

// The capture's messages as a gateway joins them; empty, with the test failed, where it cannot
// be read.
std::vector<Message> CapturedMessages()
{
    std::ostringstream errors;
    const ReadLog capture = ReadLogFile(Capture, true, errors);
    EXPECT_EQ(capture.end, LogReader::Result::End) << errors.str();
    MessageJoiner joiner;
    std::vector<Message> messages;
    for (const LogEntry& entry : capture.entries) {
        if (const std::optional<N2kMessage> message = joiner.Take(entry.message))
            messages.push_back({message->pgn, message->source,
                                QByteArray(reinterpret_cast<const char*>(message->payload), qsizetype(message->length))});
    }
    EXPECT_GT(messages.size(), 500u);
    return messages;
}

// The frames the driver shows for `messages`: priority 0, to every device.
std::vector<CanMsg> FramesOf(const std::vector<Message>& messages)
{
    MessageFrames splitter;
    std::vector<CanMsg> frames;
    for (const Message& message : messages) {
        const N2kMessage n2k{0, message.pgn, message.source, 0xFF,
                             reinterpret_cast<const uint8_t*>(message.payload.constData()), size_t(message.payload.size())};
        for (const CanMsg& frame : splitter.Split(n2k))
            frames.push_back(frame);
    }
    return frames;
}

// The driver bound for one stretch of a test.
std::vector<CanMsg> ReadThroughDriver(const QString& channel, size_t count, const std::function<void()>& opened)
{
    LoadedDriver driver;
    EXPECT_TRUE(driver.bound);
    SetDriverChannel(channel);
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u) << qPrintable(channel);
    opened();
    std::vector<CanMsg> read = ReadFrames(count);
    CanMsg more;
    EXPECT_NE(DriverBinding.CAN_Read(&more), 0u) << "no frame beyond those sent";
    return read;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, a.Len) == 0;
}

class CaptureThroughSeaSmartGateway : public testing::TestWithParam<const char*> {};

TEST_P(CaptureThroughSeaSmartGateway, ReachesTheDriverAsTheFramesOfItsMessagesInOrder)
{
    if (!QFileInfo::exists(Capture))
        GTEST_SKIP() << Capture << " is absent";
    const std::vector<CanMsg> expected = FramesOf(CapturedMessages());
    ASSERT_FALSE(expected.empty());

    const std::string transport = GetParam();
    const quint16 port = FreePort();
    const QString served = transport == "tcp" ? QStringLiteral("pcdin:tcp://127.0.0.1:%1").arg(port)
                           : transport == "udp" ? QStringLiteral("pcdin:udp://127.0.0.1:%1").arg(port)
                                                : QStringLiteral("pcdin:pty");
    std::unique_ptr<Started> simulator;
    QString channel = served;
    if (transport == "pty") {
        simulator = Simulator(served);
        const QString line = simulator->Line();
        ASSERT_TRUE(line.startsWith(QStringLiteral("veille-bus-sim: SeaSmart gateway on /dev/"))) << qPrintable(line);
        channel = QStringLiteral("pcdin:") + line.section(' ', -1);
    } else if (transport == "tcp") {
        simulator = Simulator(served);
        ASSERT_TRUE(WaitFor([&] { return simulator->process.readAllStandardError().contains("serving $PCDIN sentences"); }));
    }
    const std::vector<CanMsg> read = ReadThroughDriver(channel, expected.size(), [&] {
        // Datagrams reach only a port that already listens.
        if (transport == "udp")
            simulator = Simulator(served);
    });
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_TRUE(Same(read[i], expected[i])) << "frame " << i;
    ASSERT_TRUE(WaitFor([&] { return simulator->process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator->process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachTransport, CaptureThroughSeaSmartGateway, testing::Values("tcp", "udp", "pty"));

TEST(CanboatjsAndTheSeaSmartGateway, ItsParserReadsTheSimulatorsSentencesAsTheMessagesTheyCarry)
{
    if (!HaveCanboatjs() || !QFileInfo::exists(Capture))
        GTEST_SKIP() << "canboatjs is not installed in the build (make test installs it), or the capture is absent";
    const std::vector<Message> captured = CapturedMessages();
    ASSERT_FALSE(captured.empty());
    const quint16 port = FreePort();
    const std::unique_ptr<Started> simulator = Simulator(QStringLiteral("pcdin:tcp://127.0.0.1:%1").arg(port));
    ASSERT_TRUE(WaitFor([&] { return simulator->process.readAllStandardError().contains("serving $PCDIN sentences"); }));
    Started reader = Canboatjs("read-pcdin.js", {QString::number(port), QString::number(captured.size())});
    for (size_t k = 0; k < captured.size(); ++k) {
        const Message& message = captured[k];
        const QString expected = QStringLiteral("0 %1 255 %2 %3")
                                     .arg(message.pgn)
                                     .arg(message.source)
                                     .arg(QString::fromLatin1(message.payload.toHex()));
        ASSERT_EQ(reader.Line(), expected) << "message " << k << ' '
                                            << qPrintable(QString::fromUtf8(reader.process.readAllStandardError()));
    }
}

TEST(CanboatjsPcdinAndTheDriver, TheSentencesItWritesAreReadAsTheirMessagesFrames)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    // A heading, an addressed ISO request, a fast packet, a message of the transport protocol.
    const std::vector<Message> messages = {
        {127250, 0x13, QByteArray::fromHex("00163aff7fff7ffd")},
        {59904, 0x05, QByteArray::fromHex("00ee00")},
        {129029, 0x02, QByteArray(43, '\x10')},
        {126464, 0x23, QByteArray(300, '\x55')},
    };
    QStringList arguments;
    for (const Message& message : messages)
        arguments << QStringLiteral("%1,%2,%3").arg(message.pgn).arg(message.source).arg(QString::fromLatin1(message.payload.toHex()));
    Started writer = Canboatjs("write-pcdin.js", arguments);
    const QString listening = writer.Line();
    ASSERT_TRUE(listening.startsWith(QStringLiteral("port "))) << qPrintable(listening);

    const std::vector<CanMsg> expected = FramesOf(messages);
    ASSERT_EQ(expected.size(), 1u + 1 + 7 + 1 + 43);
    const std::vector<CanMsg> read =
        ReadThroughDriver(QStringLiteral("pcdin:tcp://127.0.0.1:") + listening.mid(5), expected.size(), [] {});
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(Same(read[i], expected[i])) << i << ' ' << qPrintable(writer.Line());
}

}  // namespace
