// The tool on a slow computer, as a user runs it there: the real window, driver library and
// acquisition thread in this process under X, on a real CAN controller (can0, one of the VM's two
// emulated SJA1000 controllers), while can-utils on the other one (can1) first play a boat's
// capture at its own pace, then fill the bus: seven cangen (one a grid row) paced to a full
// 250 kbit/s bus, and one cangen with no gap, as fast as the emulated bus lets it through.
// make bench-slow runs it in the VM, with both controllers up.
//
//   slow_cpu_bench CAPTURE FLOOD_SECONDS
//
// A raw socket of its own on can0 witnesses every frame that reaches the controller, and when;
// cangen numbers its frames in their data bytes. What the grid shows is read at each of its
// paints from the texts its view paints. The grid and heading the tool should end on come from
// the tool's own frame pass fed with the witnessed frames, once the window is gone. The benchmark
// wraps the driver's CAN_Read to count passes and loss reports, and times every event the main
// thread delivers, to tell what share of it the screen takes.
#include "BenchClock.h"
#include "BusWitness.h"
#include "CanLog.h"
#include "CanDriver.h"
#include "EventLoopWait.h"
#include "Form1.h"
#include "FrameTable.h"
#include "HelperProcess.h"
#include "HostedWindow.h"
#include "MainThreadTime.h"
#include "ScriptedDriver.h"
#include "ShownGrid.h"
#include "StatusBar.h"
#include "StringGrid.h"

#include <QLabel>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* ToolInterface = "can0";
constexpr const char* SenderInterface = "can1";
constexpr uint32_t FloodFirstId = 0x10000000;
constexpr int WaitBoundMs = 60000;
constexpr int CatchUpBoundMs = 180000;  // a slow computer may be minutes behind the bus
constexpr int QuietMs = 500;            // nothing more reaches the controller

// ---- The driver's reads, seen through a wrapper of CAN_Read (main thread only) ----

struct ReadCounters {
    uint64_t calls = 0;
    uint64_t frames = 0;
    uint64_t overrunReports = 0;  // QOVERRUN: the driver's queue overflowed
};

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

// ---- The controllers' own counts ----

uint64_t InterfaceCount(const char* interface, const char* counter)
{
    std::ifstream file(std::string("/sys/class/net/") + interface + "/statistics/" + counter);
    uint64_t value = 0;
    file >> value;
    return value;
}

struct InterfaceCounts {
    uint64_t sent = 0;              // by can1
    uint64_t received = 0;          // by can0
    uint64_t controllerLosses = 0;  // can0's overruns and drops

    static InterfaceCounts Read()
    {
        return {InterfaceCount(SenderInterface, "tx_packets"), InterfaceCount(ToolInterface, "rx_packets"),
                InterfaceCount(ToolInterface, "rx_dropped") + InterfaceCount(ToolInterface, "rx_over_errors")};
    }
    InterfaceCounts Since(const InterfaceCounts& start) const
    {
        return {sent - start.sent, received - start.received, controllerLosses - start.controllerLosses};
    }
};

// ---- The screen, seen through paint events (main thread only) ----

struct Picture {
    int64_t time;  // CLOCK_REALTIME, as the witness's arrivals
    ShownRows rows;
};

class ScreenWatch : public QObject {
public:
    ScreenWatch(const TStringGrid& grid, const QLabel& panel0) : grid_(grid), panel0_(panel0)
    {
        grid_.viewport()->installEventFilter(this);
        const_cast<QLabel&>(panel0_).installEventFilter(this);
    }

    void Reset()
    {
        pictures_.clear();
        lossShown_ = false;
    }
    const std::vector<Picture>& Pictures() const { return pictures_; }
    bool LossShown() const { return lossShown_; }
    ShownRows Shown() const { return ReadShownRows(*grid_.model()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        TimedApplication::BenchWork bench;
        if (watched == &panel0_) {
            if (panel0_.text().contains(QLatin1String("OVERRUN")))
                lossShown_ = true;
        } else {
            pictures_.push_back({Now(CLOCK_REALTIME), Shown()});
        }
        return false;
    }

private:
    const TStringGrid& grid_;
    const QLabel& panel0_;
    std::vector<Picture> pictures_;
    bool lossShown_ = false;
};

// ---- What a run gives ----

// Judged once the window is gone: the frames the witness saw, through the tool's own table,
// give the grid and the heading that the tool should end on.
struct Figures {
    QString name;
    double sendSeconds = 0;
    InterfaceCounts bus;
    uint64_t witnessed = 0;       // frames that reached can0's other listener
    uint64_t witnessDropped = 0;  // by that listener's own socket
    ShownRows shownAtEnd;
    int32_t readoutAtEnd = 0;
    ReadCounters reads;
    bool lossShown = false;
    double lastToScreenMs = NAN;  // last frame's arrival to the picture that first shows the end state
    double lagP99Ms = NAN;        // the screen behind the bus, over the pictures until it caught up
    double lagMaxMs = NAN;
    double gridPicturesPerSecond = 0;
    TimedApplication::Breakdown time;
    std::vector<CanMsg> seen;

    // From the judgement.
    int64_t expected = 0;
    bool gridAsExpected = false;
    bool readoutAsExpected = false;

    int64_t Counted() const { return CountedFrames(shownAtEnd); }
    int64_t Lost() const { return expected - Counted(); }
};

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    const auto at = values.begin() + ptrdiff_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

bool SameRows(const ShownRows& a, const ShownRows& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].id != b[k].id || a[k].count != b[k].count || a[k].length != b[k].length ||
            !std::equal(a[k].data, a[k].data + a[k].length, b[k].data))
            return false;
    return true;
}

// The witnessed frames through the tool's own frame pass, as the scripted driver of the core's
// tests serves them. It takes the program's controls, so it runs once the window is gone.
void Judge(Figures& figures)
{
    ScriptedDriver driver;
    for (const CanMsg& message : figures.seen)
        driver.Queue(message);
    ResetFrameTable();
    while (driver.Pending() > 0)
        ProcessFrame();
    figures.gridAsExpected = true;
    for (int k = 0; k < FrameRows; ++k) {
        const ShownRow& shown = figures.shownAtEnd[size_t(k)];
        const uint32_t id = uint32_t(std::strtoul(driver.Cell(ColumnId, k + 1).c_str(), nullptr, 16));
        const int64_t count = std::atoll(driver.Cell(ColumnCount, k + 1).c_str());
        figures.expected += count;
        if (shown.id != id || shown.count != count)
            figures.gridAsExpected = false;
    }
    figures.readoutAsExpected =
        driver.display.values.empty() || driver.display.values.back() == figures.readoutAtEnd;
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
    static TimedApplication& Application() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }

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
        Application().Start();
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
        figures.time = Application().Stop();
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

// ---- The capture ----

struct CaptureFile {
    QString path;
    QString logInterface;  // the interface its lines name, for canplayer's mapping
    int frames = 0;
    int spanMs = 0;
};

CaptureFile ReadCapture(const char* path)
{
    CaptureFile capture{QString::fromLocal8Bit(path), {}, 0, 0};
    std::ifstream log(path);
    int64_t first = -1;
    int64_t last = 0;
    for (std::string line; std::getline(log, line);) {
        const ParsedLine parsed = ParseLogLine(line);
        if (parsed.kind != LineKind::Frame)
            continue;
        ++capture.frames;
        last = parsed.entry.micros;
        if (first < 0) {
            first = last;
            const size_t start = line.find(' ') + 1;
            capture.logInterface = QString::fromStdString(line.substr(start, line.find(' ', start) - start));
        }
    }
    if (capture.frames == 0 || capture.logInterface.isEmpty())
        Fail("cannot read the capture");
    capture.spanMs = int((last - first) / 1000);
    return capture;
}

// ---- Output ----

QString Fixed(double value, int decimals = 1) { return QString::number(value, 'f', decimals); }

constexpr const char* RowFormat =
    "%-19s %6s %7s %7s %7s %6s %8s %8s %6s %6s %5s %5s %7s %9s %13s %8s %8s %6s %11s\n";

void PrintFigures(const std::vector<Figures>& runs)
{
    std::printf(RowFormat, "run", "send s", "sent", "at can0", "at can0", "ctrl", "expected", "counted", "lost", "as",
                "QOVR", "loss", "readout", "last->scr", "lag p99/max", "passes/s", "frames/s", "grid", "paint");
    std::printf(RowFormat, "", "", "(can1)", "witness", "per s", "losses", "(grid)", "(grid)", "", "exp.", "", "shown",
                "latest", "ms", "ms", "", "", "pic/s", "wall/CPU");
    for (const Figures& f : runs) {
        const double wall = f.time.wallSeconds;
        std::printf(RowFormat, qPrintable(f.name), qPrintable(Fixed(f.sendSeconds)),
                    qPrintable(QString::number(f.bus.sent)), qPrintable(QString::number(f.witnessed)),
                    qPrintable(Fixed(double(f.witnessed) / f.sendSeconds, 0)),
                    qPrintable(QString::number(f.bus.controllerLosses)), qPrintable(QString::number(f.expected)),
                    qPrintable(QString::number(f.Counted())), qPrintable(QString::number(f.Lost())),
                    f.gridAsExpected ? "yes" : "NO", qPrintable(QString::number(f.reads.overrunReports)),
                    f.lossShown ? "yes" : "no", f.readoutAsExpected ? "yes" : "NO",
                    qPrintable(Fixed(f.lastToScreenMs, 0)),
                    qPrintable(Fixed(f.lagP99Ms, 0) + '/' + Fixed(f.lagMaxMs, 0)),
                    qPrintable(Fixed(double(f.reads.calls) / wall, 0)),
                    qPrintable(Fixed(double(f.reads.frames) / wall, 0)), qPrintable(Fixed(f.gridPicturesPerSecond)),
                    qPrintable(Fixed(100 * f.time.PaintingShare()) + "%/" +
                               Fixed(100 * f.time.PaintingCpuShare()) + '%'));
    }
}

void PrintBreakdown(const std::vector<Figures>& runs)
{
    std::printf("\nThe main thread's wall time by part, %% of the run:\n%-26s", "");
    for (const Figures& f : runs)
        std::printf(" %19s", qPrintable(f.name));
    std::printf("\n");
    const auto line = [&](const char* name, auto value) {
        std::printf("%-26s", name);
        for (const Figures& f : runs)
            std::printf(" %19s", qPrintable(value(f)));
        std::printf("\n");
    };
    for (int part = 0; part < TimedApplication::Parts; ++part)
        line(TimedApplication::PartNames[part],
             [part](const Figures& f) { return Fixed(100 * f.time.Share(TimedApplication::Part(part))) + '%'; });
    line("event loop and waiting", [](const Figures& f) { return Fixed(100 * f.time.OutsideEventsShare()) + '%'; });
    line("main thread CPU", [](const Figures& f) { return Fixed(100 * f.time.cpuSeconds / f.time.wallSeconds) + '%'; });
    line("refresh CPU per wall s", [](const Figures& f) { return Fixed(100 * f.time.PaintingCpuShare()) + '%'; });
    line("window pictures/s", [](const Figures& f) { return Fixed(double(f.time.pictures) / f.time.wallSeconds); });
    line("run, wall s", [](const Figures& f) { return Fixed(f.time.wallSeconds); });
    line("witness socket drops", [](const Figures& f) { return QString::number(f.witnessDropped); });
}

void PrintLegend()
{
    std::printf(
        "\nsend s: how long the senders ran; sent: frames can1 sent; at can0 witness: frames a second\n"
        "listener on can0 received, and per second of sending; ctrl losses: can0's own overrun and\n"
        "drop counts (events, not frames);\n"
        "expected: what the grid should count, the witnessed frames through the tool's own table;\n"
        "counted: sum of the count column as the grid shows it at the end; lost: expected - counted;\n"
        "as exp.: the grid ends with the expected identifiers and counts; QOVR: CAN_Read results\n"
        "carrying QOVERRUN; loss shown: panel 0 painted an OVERRUN status; readout latest: the heading\n"
        "display ends on the last heading witnessed; last->scr: from the arrival of the last frame at\n"
        "can0 to the first grid paint of the grid's end state; lag: how far behind the bus each grid\n"
        "paint was (since the oldest frame it did not show yet arrived), numbered frames only;\n"
        "passes/s: CAN_Read calls per second; frames/s: frames it returned per second; grid pic/s:\n"
        "grid paints per second; paint share: the main thread's time in the screen's refresh (refresh\n"
        "ticks, paints of the grid, the panels and the rest, compose & send), the readout apart: the\n"
        "share of its wall time, and the CPU time it took per wall second (what the refresh's pace\n"
        "bounds; preemption inside a paint counts in the first only).\n"
        "Rates and shares are over the run, from the connection to the screen caught up.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: slow_cpu_bench CAPTURE FLOOD_SECONDS\n");
        return 2;
    }
    const CaptureFile capture = ReadCapture(argv[1]);

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("VEILLE_BUS_CHANNEL", QByteArray("socketcan:") + ToolInterface);
    TimedApplication application(argc, argv);
    std::printf("Slow CPU: the tool on %s, the senders on %s; %d frames in the capture, %d s of each flood\n",
                ToolInterface, SenderInterface, capture.frames, seconds);
    std::fflush(stdout);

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
    }
    for (Figures& figures : runs)
        Judge(figures);
    std::printf("\n");
    PrintFigures(runs);
    PrintBreakdown(runs);
    PrintLegend();
    return 0;
}
