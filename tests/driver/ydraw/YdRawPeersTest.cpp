// The ydraw link against peers that no one here wrote, and the simulator as a gateway: canboatjs
// reads the simulator's gateway and writes headings that the readout must show through our link;
// a real gateway's capture, played by the simulator through each transport, reaches the grid
// exact. The captures are in tests/data/n2k-samples; canboatjs is in the build, where make test
// installs it, and without it its tests are skipped.
#include "DriverHarness.h"
#include "ReadLog.h"
#include "ScriptedDriver.h"
#include "ScriptedFarEnd.h"
#include "StartedProgram.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr const char* Capture = VEILLE_BUS_SAMPLES "/merrimac-ydwg-2020.raw";

// The driver bound for one stretch of a test, so that the frame pass may be bound after it.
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

// The frames through the program's own frame pass, as it reads them from the driver.
void PassThroughTheFramePass(ScriptedDriver& driver, const std::vector<CanMsg>& frames)
{
    ResetFrameTable();
    for (const CanMsg& frame : frames)
        driver.Queue(frame);
    while (driver.Pending() > 0)
        ProcessFrame();
}

struct Row {
    CanMsg last{};
    int count = 0;
};

// The grid's rows, once the frames went through the frame pass, must be the log's seven smallest
// identifiers, each with its last data and its number of frames.
void ExpectGridOf(const std::vector<CanMsg>& frames, const std::vector<LogEntry>& logged)
{
    std::map<uint32_t, Row> rows;
    for (const LogEntry& entry : logged) {
        Row& row = rows[entry.message.Id];
        row.last = entry.message;
        ++row.count;
    }
    ScriptedDriver driver;
    PassThroughTheFramePass(driver, frames);
    auto row = rows.begin();
    for (int gridRow = 1; gridRow < GridRows; ++gridRow, ++row) {
        char id[16];
        std::snprintf(id, sizeof id, "%08XH", row->first);
        std::string data;
        for (int i = 0; i < row->second.last.Len; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x ", row->second.last.Data[i]);
            data += byte;
        }
        EXPECT_EQ(driver.Cell(ColumnId, gridRow), id) << gridRow;
        EXPECT_EQ(driver.Cell(ColumnLength, gridRow), std::to_string(row->second.last.Len)) << gridRow;
        EXPECT_EQ(driver.Cell(ColumnData, gridRow), data) << gridRow;
        EXPECT_EQ(driver.Cell(ColumnCount, gridRow), std::to_string(row->second.count)) << gridRow;
    }
}

class CaptureThroughGateway : public testing::TestWithParam<const char*> {};

TEST_P(CaptureThroughGateway, PlaysExactToTheGrid)
{
    std::ostringstream errors;
    const ReadLog capture = ReadLogFile(Capture, true, errors);
    ASSERT_EQ(capture.end, LogReader::Result::End) << errors.str();
    const std::vector<LogEntry>& logged = capture.entries;
    ASSERT_EQ(logged.size(), 914u);

    const std::string transport = GetParam();
    const quint16 port = FreePort();
    const QString served = transport == "tcp" ? QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(port)
                           : transport == "udp" ? QStringLiteral("ydraw:udp://127.0.0.1:%1").arg(port)
                                                : QStringLiteral("ydraw:pty");
    const QStringList arguments = {QStringLiteral("--channel"), served, QStringLiteral("--replay"), QString(Capture)};
    std::unique_ptr<Started> simulator;
    QString channel = served;
    if (transport == "pty") {
        // The simulator first, which names its pseudo-terminal.
        simulator = std::make_unique<Started>(QStringLiteral(VEILLE_BUS_SIM), arguments);
        const QString line = simulator->Line();
        ASSERT_TRUE(line.startsWith(QStringLiteral("veille-bus-sim: USB gateway on /dev/"))) << qPrintable(line);
        channel = QStringLiteral("ydraw:") + line.section(' ', -1);
    } else if (transport == "tcp") {
        simulator = std::make_unique<Started>(QStringLiteral(VEILLE_BUS_SIM), arguments);
        ASSERT_TRUE(WaitFor([&] { return simulator->process.readAllStandardError().contains("serving RAW lines"); }));
    }
    const std::vector<CanMsg> read = ReadThroughDriver(channel, logged.size(), [&] {
        // Datagrams reach only a port that already listens.
        if (transport == "udp")
            simulator = std::make_unique<Started>(QStringLiteral(VEILLE_BUS_SIM), arguments);
    });
    ASSERT_EQ(read.size(), logged.size());
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_TRUE(Same(read[i], logged[i].message)) << "frame " << i;
    ExpectGridOf(read, logged);
    ASSERT_TRUE(WaitFor([&] { return simulator->process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(simulator->process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachTransport, CaptureThroughGateway, testing::Values("tcp", "udp", "pty"));

TEST(CanboatjsAndTheSimulator, ItsParserReadsTheSimulatorsHeadingsAsSent)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    const quint16 port = FreePort();
    Started simulator(QStringLiteral(VEILLE_BUS_SIM), {QStringLiteral("--channel"), QStringLiteral("ydraw:tcp://127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(WaitFor([&] { return simulator.process.readAllStandardError().contains("serving RAW lines"); }));
    // Twelve seconds of the boat's headings, at ten a second, one degree more each second.
    constexpr int Count = 120;
    Started reader = Canboatjs("read-gateway.js", {QString::number(port), QString::number(Count)});
    for (int k = 0; k < Count; ++k) {
        const QStringList fields = reader.Line().split(' ');
        ASSERT_EQ(fields.size(), 5) << k << ' ' << qPrintable(QString::fromUtf8(reader.process.readAllStandardError()));
        const int degrees = k / 10;
        const double sent = std::lround(degrees * Pi / 180 / 0.0001) * 0.0001;
        EXPECT_EQ(fields[0], QStringLiteral("0")) << "source, frame " << k;
        EXPECT_EQ(fields[1], QStringLiteral("2")) << "priority, frame " << k;
        EXPECT_EQ(fields[2].toInt(), k) << "SID";
        EXPECT_NEAR(fields[3].toDouble(), sent, 0.00005) << "frame " << k << ", " << degrees << " degrees";
        EXPECT_EQ(fields[4], QStringLiteral("True")) << k;
    }
}

TEST(CanboatjsAndTheDriver, HeadingsItWritesShowOnTheReadoutExactly)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    const std::vector<int> degrees = {0, 1, 45, 90, 133, 179, 180, 181, 225, 270, 300, 358, 359};
    QStringList arguments;
    for (int heading : degrees)
        arguments << QString::number(heading);
    Started writer = Canboatjs("write-headings.js", arguments);
    const QString listening = writer.Line();
    ASSERT_TRUE(listening.startsWith(QStringLiteral("port "))) << qPrintable(listening);

    const std::vector<CanMsg> read =
        ReadThroughDriver(QStringLiteral("ydraw:tcp://127.0.0.1:") + listening.mid(5), degrees.size(), [] {});
    ASSERT_EQ(read.size(), degrees.size());
    for (size_t i = 0; i < degrees.size(); ++i) {
        const QString line = writer.Line();
        EXPECT_TRUE(line.contains(QStringLiteral(" R 09f11200 "))) << "lower case, as it writes: " << qPrintable(line);
    }

    ScriptedDriver driver;
    PassThroughTheFramePass(driver, read);
    EXPECT_EQ(driver.display.values, std::vector<int32_t>(degrees.begin(), degrees.end()));
}

}  // namespace
