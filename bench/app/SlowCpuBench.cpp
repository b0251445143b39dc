// The tool on a slow computer, as a user runs it there: the real window, driver library and
// acquisition thread in this process under X, on a real CAN controller (can0, one of the VM's two
// emulated SJA1000 controllers), while can-utils on the other one (can1) first play a boat's
// capture at its own pace, then fill the bus: seven cangen (one a grid row) paced to a full
// 250 kbit/s bus, and one cangen with no gap, as fast as the emulated bus lets it through.
// make bench-slow runs it in the VM, with both controllers up.
//
//   slow_cpu_bench CAPTURE FLOOD_SECONDS [READER]
//
// With READER (bench/app/screen-reader, on the session bus of tests/support/with-atspi), a screen
// reader is attached throughout, listening for the window's events and reading panel 0 five
// times a second, and reads the window at the end, as a screen reader's user has it.
//
// A raw socket of its own on can0 witnesses every frame that reaches the controller, and when;
// cangen numbers its frames in their data bytes. What the grid shows is read at each of its
// paints from the texts its view paints. The grid and heading the tool should end on come from
// the tool's own frame pass fed with the witnessed frames, once the window is gone. The benchmark
// wraps the driver's CAN_Read to count passes and loss reports, and times every event the main
// thread delivers, to tell what share of it the screen takes.
#include "BenchClock.h"
#include "BenchFigures.h"
#include "BusWitness.h"
#include "CanDriver.h"
#include "CaptureFile.h"
#include "EventLoopWait.h"
#include "Form1.h"
#include "FrameTable.h"
#include "HelperProcess.h"
#include "HostedWindow.h"
#include "InterfaceCounts.h"
#include "MainThreadTime.h"
#include "ScreenWatch.h"
#include "ShownGrid.h"
#include "SlowCpuFigures.h"
#include "StatusBar.h"
#include "StringGrid.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t FloodFirstId = 0x10000000;
constexpr int WaitBoundMs = 60000;
constexpr int CatchUpBoundMs = 180000;  // a slow computer may be minutes behind the bus
constexpr int QuietMs = 500;            // nothing more reaches the controller

// ---- The driver's reads, seen through a wrapper of CAN_Read (main thread only) ----

CAN_ReadFn RealRead = nullptr;
ReadCounters Reads;

DriverStatus CountingRead(CanMsg* message)
{
    const DriverStatus status = RealRead(message);
    ++Reads.calls;
    if (status & QOVERRUN)
        ++Reads.overrunReports;
    if (status == 0)
        ++Reads.frames;
    return status;
}

// ---- One run ----

bool SameRows(const ShownRows& a, const ShownRows& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].id != b[k].id || a[k].count != b[k].count || a[k].length != b[k].length ||
            !std::equal(a[k].data, a[k].data + a[k].length, b[k].data))
            return false;
    return true;
}

struct Sending {
    QString name;
    int ids;        // one cangen for each, numbering its frames
    QString gapMs;  // between the frames of one cangen
};

// A 250 kbit/s bus carries at most 1 908 eight-byte frames with 29-bit identifiers a second; the
// VM's cangen sleeps longer than it asks, so that this comes out slower.
const Sending FullBus = {QStringLiteral("x7 paced at 1908/s"), FrameRows, QString::number(FrameRows * 1000.0 / 1908)};
const Sending NoGap = {QStringLiteral("cangen -g 0 x1"), 1, QStringLiteral("0")};

class Bench {
public:
    Bench()
    {
        window_ = OpenWindow(&CountingRead, RealRead);
        const Ui::TForm1& ui = window_->ui;
        screen_ = std::make_unique<ScreenWatch>(*ui.StringGrid1,
                                                *ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0")));
    }

    ~Bench()
    {
        window_->close();
        window_.reset();
    }

    Figures Capture(const QString& path, const QString& logInterface, int spanMs)
    {
        Figures figures;
        figures.name = QStringLiteral("capture, its pace");
        BusWitness witness(ToolInterface, 0, 0);
        Begin();
        const int64_t sendStart = Now();
        Helper player(QStringLiteral("canplayer"),
                      {QStringLiteral("-I"), path, QStringLiteral("%1=%2").arg(SenderInterface, logInterface)});
        if (!player.WaitEnd(spanMs + WaitBoundMs) || player.exitCode() != 0)
            Fail(qPrintable("canplayer did not play the capture: " + player.readAllStandardError()));
        figures.sendSeconds = double(Now() - sendStart) / 1e9;
        End(figures, witness);
        return figures;
    }

    Figures Flood(const Sending& sending, int seconds)
    {
        Figures figures;
        figures.name = sending.name;
        BusWitness witness(ToolInterface, FloodFirstId, sending.ids);
        Begin();
        const int64_t sendStart = Now();
        {
            std::vector<std::unique_ptr<Helper>> senders;
            for (int id = 0; id < sending.ids; ++id)
                senders.push_back(std::make_unique<Helper>(
                    QStringLiteral("cangen"),
                    QStringList{SenderInterface, "-g", sending.gapMs, "-p", "100", "-e", "-L", "8", "-D", "i",
                                "-I", QString::number(FloodFirstId + uint32_t(id), 16)}));
            Pause(seconds * 1000);
            for (auto& sender : senders)
                if (!sender->Interrupt(WaitBoundMs))
                    Fail("cangen did not stop");
        }
        figures.sendSeconds = double(Now() - sendStart) / 1e9;
        End(figures, witness);
        NoteLag(figures, witness, sending.ids);
        return figures;
    }

private:
    // Connects afresh, which empties the table, and starts the counts.
    void Begin()
    {
        if (Connected)
            window_->ui.BInitDNG->click();
        window_->ui.BInitDNG->click();
        if (!Connected)
            Fail("the button did not connect");
        Pause(500);  // the first status texts
        screen_->Reset();
        Reads = ReadCounters{};
        busStart_ = InterfaceCounts::Read();
        TimedApplication::Instance().Start();
    }

    // Once nothing more reaches the controller, the tool takes what its driver still holds and
    // the screen catches up with the grid's cells.
    void End(Figures& figures, BusWitness& witness)
    {
        WaitUntilQuiet([&] { return witness.Frames(); });
        witness.Stop();
        WaitUntilQuiet([] { return Reads.frames; });
        const QAbstractItemModel& shown = *window_->ui.StringGrid1->model();
        if (!WaitUntil([&] { return ShowsTheCells(shown, *FrameGrid); }, CatchUpBoundMs))
            std::printf("  %s: the screen did not catch up with the grid's cells\n", qPrintable(figures.name));
        caughtUp_ = Now(CLOCK_REALTIME);
        figures.lossShownSeconds = screen_->LossShownSeconds(Now());
        figures.time = TimedApplication::Instance().Stop();
        figures.bus = InterfaceCounts::Read().Since(busStart_);
        figures.witnessed = witness.Frames();
        figures.witnessDropped = witness.Dropped();
        figures.seen = witness.Seen();
        figures.shownAtEnd = screen_->Shown();
        figures.readoutAtEnd = window_->ui.kvAffDigital1->property("Valeur").toInt();
        figures.reads = Reads;
        figures.lossShown = screen_->LossShown();
        figures.gridPicturesPerSecond = double(screen_->Pictures().size()) / figures.time.wallSeconds;
        for (const Picture& picture : screen_->Pictures()) {
            if (SameRows(picture.rows, figures.shownAtEnd)) {
                figures.lastToScreenMs = Milliseconds(picture.time - witness.LastArrival());
                break;
            }
        }
    }

    template <typename Count>
    static void WaitUntilQuiet(Count count)
    {
        uint64_t last = count();
        int64_t quietSince = Now();
        WaitUntil(
            [&] {
                if (count() != last) {
                    last = count();
                    quietSince = Now();
                }
                return Now() - quietSince > int64_t(QuietMs) * 1000000;
            },
            CatchUpBoundMs);
    }

    // How far behind the bus each picture was, until the screen caught up: since the oldest
    // frame it did not show yet arrived.
    void NoteLag(Figures& figures, const BusWitness& witness, int ids) const
    {
        std::vector<double> lags;
        for (const Picture& picture : screen_->Pictures()) {
            if (picture.time > caughtUp_)
                break;
            double lag = 0;
            for (int id = 0; id < ids; ++id) {
                int64_t shown = -1;
                for (const ShownRow& row : picture.rows)
                    if (row.id == FloodFirstId + uint32_t(id))
                        shown = CarriedNumber(row.length, row.data);
                const int64_t next = witness.ArrivalOf(id, shown + 1);
                if (next != 0 && next < picture.time)
                    lag = std::max(lag, Milliseconds(picture.time - next));
            }
            lags.push_back(lag);
        }
        figures.lagP99Ms = Percentile(lags, 0.99);
        figures.lagMaxMs = lags.empty() ? NAN : *std::max_element(lags.begin(), lags.end());
    }

    std::unique_ptr<TForm1> window_;
    std::unique_ptr<ScreenWatch> screen_;
    InterfaceCounts busStart_;
    int64_t caughtUp_ = 0;
};

// The reader says when it listens, before the window opens.
std::unique_ptr<Helper> StartReader(const QString& program)
{
    auto reader = std::make_unique<Helper>(program, QStringList{});
    if (!WaitUntil([&] { return reader->canReadLine(); }, WaitBoundMs) || reader->readLine().trimmed() != "listening")
        Fail(qPrintable("the screen reader did not start listening: " + reader->readAllStandardError()));
    return reader;
}

void ReadWindowAndEnd(Helper& reader)
{
    reader.write("read\n");
    if (!reader.WaitEnd(WaitBoundMs) || reader.exitCode() != 0)
        Fail(qPrintable("the screen reader did not read the window: " + reader.readAllStandardError()));
    std::printf("%s", reader.readAllStandardOutput().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc == 3 || argc == 4 ? std::atoi(argv[2]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: slow_cpu_bench CAPTURE FLOOD_SECONDS [READER]\n");
        return 2;
    }
    const CaptureFile capture = ReadCapture(argv[1]);
    const QString readerProgram = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("VEILLE_BUS_CHANNEL", QByteArray("socketcan:") + ToolInterface);
    if (!readerProgram.isEmpty())
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    TimedApplication application(argc, argv);
    std::printf("Slow CPU: the tool on %s, the senders on %s; %d frames in the capture, %d s of each flood; %s\n",
                ToolInterface, SenderInterface, capture.frames, seconds,
                readerProgram.isEmpty() ? "no screen reader" : "a screen reader attached");
    std::fflush(stdout);
    const std::unique_ptr<Helper> reader = readerProgram.isEmpty() ? nullptr : StartReader(readerProgram);

    std::vector<Figures> runs;
    {
        Bench bench;
        const auto done = [&](Figures figures) {
            runs.push_back(std::move(figures));
            std::printf("  done: %s\n", qPrintable(runs.back().name));
            std::fflush(stdout);
        };
        done(bench.Capture(capture.path, capture.logInterface, capture.spanMs));
        done(bench.Flood(FullBus, seconds));
        done(bench.Flood(NoGap, seconds));
        if (reader)
            ReadWindowAndEnd(*reader);
    }
    for (Figures& figures : runs)
        Judge(figures);
    std::printf("\n");
    PrintFigures(runs);
    PrintBreakdown(runs);
    PrintLegend();
    return 0;
}
