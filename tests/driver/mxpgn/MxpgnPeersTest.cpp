// The mxpgn link against canboatjs, which no one here wrote, and the simulator as a MiniPlex: a
// real gateway's capture, played by the simulator through each transport among its other
// sentences, reaches the driver exact and in order; canboatjs's parser reads the simulator's
// sentences as the frames they carry, and our link reads the sentences canboatjs writes. The
// capture is in tests/data/n2k-samples; canboatjs is in the build, where make test installs it,
// and without it its tests are skipped.
#include "DriverHarness.h"
#include "ReadLog.h"
#include "ScriptedFarEnd.h"
#include "StartedProgram.h"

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

// The capture's frames; empty, with the test failed, where it cannot be read.
std::vector<CanMsg> CapturedFrames()
{
    std::ostringstream errors;
    const ReadLog capture = ReadLogFile(Capture, true, errors);
    EXPECT_EQ(capture.end, LogReader::Result::End) << errors.str();
    std::vector<CanMsg> frames;
    for (const LogEntry& entry : capture.entries)
        frames.push_back(entry.message);
    EXPECT_EQ(frames.size(), 914u);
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

QString Hex(const CanMsg& frame)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(frame.Data), frame.Len).toHex());
}

class CaptureThroughMiniPlex : public testing::TestWithParam<const char*> {};

TEST_P(CaptureThroughMiniPlex, ReachesTheDriverExactAndInOrder)
{
    const std::vector<CanMsg> captured = CapturedFrames();
    ASSERT_FALSE(captured.empty());

    const std::string transport = GetParam();
    const quint16 port = FreePort();
    const QString served = transport == "tcp" ? QStringLiteral("mxpgn:tcp://127.0.0.1:%1").arg(port)
                           : transport == "udp" ? QStringLiteral("mxpgn:udp://127.0.0.1:%1").arg(port)
                                                : QStringLiteral("mxpgn:pty");
    std::unique_ptr<Started> simulator;
    QString channel = served;
    if (transport == "pty") {
        // The simulator first, which names its pseudo-terminal.
        simulator = Simulator(served);
        const QString line = simulator->Line();
        ASSERT_TRUE(line.startsWith(QStringLiteral("veille-bus-sim: MiniPlex on /dev/"))) << qPrintable(line);
        channel = QStringLiteral("mxpgn:") + line.section(' ', -1);
    } else if (transport == "tcp") {
        simulator = Simulator(served);
        ASSERT_TRUE(WaitFor([&] { return simulator->process.readAllStandardError().contains("serving $MXPGN sentences"); }));
    }
    const std::vector<CanMsg> read = ReadThroughDriver(channel, captured.size(), [&] {
        // Datagrams reach only a port that already listens.
        if (transport == "udp")
            simulator = Simulator(served);
    });
    ASSERT_EQ(read.size(), captured.size());
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_TRUE(Same(read[i], captured[i])) << "frame " << i;
    ASSERT_TRUE(WaitFor([&] { return simulator->process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator->process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachTransport, CaptureThroughMiniPlex, testing::Values("tcp", "udp", "pty"));

TEST(CanboatjsAndTheMiniPlex, ItsParserReadsTheSimulatorsSentencesAsTheFramesTheyCarry)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build (make test installs it)";
    const std::vector<CanMsg> captured = CapturedFrames();
    ASSERT_FALSE(captured.empty());
    const quint16 port = FreePort();
    const std::unique_ptr<Started> simulator = Simulator(QStringLiteral("mxpgn:tcp://127.0.0.1:%1").arg(port));
    ASSERT_TRUE(WaitFor([&] { return simulator->process.readAllStandardError().contains("serving $MXPGN sentences"); }));
    Started reader = Canboatjs("read-mxpgn.js", {QString::number(port), QString::number(captured.size())});
    for (size_t k = 0; k < captured.size(); ++k) {
        const CanMsg& frame = captured[k];
        const QString expected = QStringLiteral("%1 %2 %3 %4")
                                     .arg(frame.Id >> 26 & 7)
                                     .arg(frame.Id >> 8 & 0x3FFFF)
                                     .arg(frame.Id & 0xFF)
                                     .arg(Hex(frame));
        ASSERT_EQ(reader.Line(), expected) << "frame " << k << ' '
                                            << qPrintable(QString::fromUtf8(reader.process.readAllStandardError()));
    }
}

TEST(CanboatjsMxpgnAndTheDriver, TheSentencesItWritesAreReadAsTheirFrames)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    // A heading, an addressed ISO request, a proprietary broadcast of one byte, a fast-packet frame.
    const std::vector<std::pair<uint32_t, QByteArray>> frames = {
        {0x09F11213, QByteArray::fromHex("00163aff7fff7ffd")},
        {0x18EA0503, QByteArray::fromHex("00ee00")},
        {0x1CFFFF01, QByteArray::fromHex("0a")},
        {0x0DF01005, QByteArray::fromHex("2012a0b1c2")},
    };
    QStringList arguments;
    for (const auto& [id, data] : frames)
        arguments << QString::number(id, 16) + ',' + QString::fromLatin1(data.toHex());
    Started writer = Canboatjs("write-mxpgn.js", arguments);
    const QString listening = writer.Line();
    ASSERT_TRUE(listening.startsWith(QStringLiteral("port "))) << qPrintable(listening);

    const std::vector<CanMsg> read =
        ReadThroughDriver(QStringLiteral("mxpgn:tcp://127.0.0.1:") + listening.mid(5), frames.size(), [] {});
    ASSERT_EQ(read.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(read[i].Id, frames[i].first) << i << ' ' << qPrintable(writer.Line());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(read[i].Data), read[i].Len), frames[i].second) << i;
    }
}

}  // namespace
