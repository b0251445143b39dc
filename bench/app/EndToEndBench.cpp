// The tool end to end, as a user runs it: the real window, the real driver library and the real
// acquisition thread in this process under X (xcb), connected to a private virtual bus that a
// helper process serves, fed by veille-bus-sim --flood in a process of its own.
//
//   end_to_end_bench e2e SECONDS PLOT.png   four flood rates and a run with the heading frame
//   end_to_end_bench busy SECONDS           a full bus and 20 000/s beside a busy process on the
//                                           last CPU, this process left free to use any
//   end_to_end_bench soak SECONDS           one long run at a full bus, with its memory over time
//
// The flood's frame n is due n / rate seconds after the simulator starts and carries n in its
// eight data bytes. The benchmark wraps the driver's CAN_Read to count passes, frames and loss
// reports and to note when each frame is read; it watches the paint events of the grid, the
// status panels, the window and the heading display, and at each grid paint reads the highest
// frame number on screen from the texts the grid's view paints. Every frame up to that number is
// then counted on screen, the table taking frames in order. Send times come from the flood's
// schedule, anchored on the earliest arrival (the least transport delay, well under a
// millisecond, is thus left out of the latency). When this process is pinned to some CPUs its
// helpers run on the others.
#include "BenchClock.h"
#include "CanDriver.h"
#include "EventLoopWait.h"
#include "FakeClick.h"
#include "Form1.h"
#include "FrameTable.h"
#include "Heading.h"
#include "HelperProcess.h"
#include "HostedWindow.h"
#include "LatencyLossPlot.h"
#include "MainThreadTime.h"
#include "ShownGrid.h"
#include "StatusBar.h"
#include "StringGrid.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QLabel>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t FloodFirstId = 0x10000000;  // the simulator's first flood identifier
constexpr int FloodLength = NumberedFrameLength;
constexpr double FullBusRate = 3731;
constexpr double FloodRates[] = {1000, FullBusRate, 10000, 20000};
constexpr double BusyRates[] = {FullBusRate, 20000};  // beside a busy process on the other CPU
constexpr double HeadingRunRate = FullBusRate;
constexpr int HeadingPeriodMs = 100;
constexpr int ClicksPerRun = 3;
constexpr int WaitBoundMs = 30000;
constexpr int QuietMs = 300;    // no frame read for this long: the driver's queue is empty
constexpr int SettleMs = 100;   // a few screen refreshes
constexpr int SoakWarmUpSeconds = 10;

// Gives `values` room for `count` elements and touches it, so that the benchmark's own records
// do not show as the program's memory growing during a run.
template <typename T>
void Prefault(std::vector<T>& values, size_t count)
{
    values.resize(count);
    values.clear();
}

// Records kept by the second have room for this many seconds beyond the flood's.
constexpr size_t SparSeconds = 120;
constexpr size_t MostScreensPerSecond = 100;

// What the simulator reports at its end.
struct SimulatorReport {
    int64_t sent = 0;
    double keptRate = 0;
};

SimulatorReport ReadReport(Helper& simulator)
{
    static const QRegularExpression line(R"(sent (\d+) frames(?: in [\d.]+ s, ([\d.]+) frames/s)?)");
    const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(simulator.readAllStandardOutput()));
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toLongLong(), match.captured(2).toDouble()};
}

// ---- The driver's reads, seen through a wrapper of CAN_Read (main thread only) ----

struct Flood {
    double rate = 1;
    int ids = 0;
};

// When each of the latest flood frames was read, by frame number modulo its size: seconds of
// frames at the highest rate, so that the screen never lags beyond it.
constexpr size_t ReadTimeRing = 1 << 17;

struct ReadCounters {
    uint64_t calls = 0;
    uint64_t frames = 0;
    uint64_t overrunReports = 0;  // QOVERRUN: the driver's queue overflowed
    uint64_t emptyReads = 0;
    int64_t lastFrameRead = 0;
    int64_t lastFrameNumber = -1;
    int64_t lastEmptyRead = 0;
    // A frame read waited in the driver's queue at most since the last read that found it empty.
    int64_t longestQueueWait = 0;
    int64_t minOffset = INT64_MAX;         // read time minus due time, least over the run
    std::vector<int64_t> maxOffsetBySecond;  // greatest, by second of the run
    std::vector<int64_t> readTimes = std::vector<int64_t>(ReadTimeRing);
};

CAN_ReadFn RealRead = nullptr;
Flood CurrentFlood;
ReadCounters Reads;
int64_t RunStart = 0;

int64_t DueTime(int64_t frameNumber)
{
    return std::llround(double(frameNumber) * 1e9 / CurrentFlood.rate);
}

int SecondOfRun(int64_t time) { return int(std::max<int64_t>(0, time - RunStart) / 1000000000); }

// The flood's number in a frame of the flood, else -1.
int64_t FloodFrameNumber(uint32_t id, int length, const uint8_t* data)
{
    if (id < FloodFirstId || id >= FloodFirstId + uint32_t(CurrentFlood.ids))
        return -1;
    return CarriedNumber(length, data);
}

DriverStatus CountingRead(CanMsg* message)
{
    const DriverStatus status = RealRead(message);
    ++Reads.calls;
    if (status & QOVERRUN)
        ++Reads.overrunReports;
    const int64_t now = Now();
    if (status & QRCVEMPTY) {
        ++Reads.emptyReads;
        Reads.lastEmptyRead = now;
    }
    if (status != 0)
        return status;
    ++Reads.frames;
    Reads.lastFrameRead = now;
    if (Reads.lastEmptyRead != 0)
        Reads.longestQueueWait = std::max(Reads.longestQueueWait, now - Reads.lastEmptyRead);
    const int64_t number = FloodFrameNumber(message->Id, message->Len, message->Data);
    if (number >= 0) {
        Reads.lastFrameNumber = number;
        Reads.readTimes[size_t(number) % ReadTimeRing] = now;
        const int64_t offset = now - DueTime(number);
        Reads.minOffset = std::min(Reads.minOffset, offset);
        const size_t second = size_t(SecondOfRun(now));
        if (Reads.maxOffsetBySecond.size() <= second)
            Reads.maxOffsetBySecond.resize(second + 1, INT64_MIN);
        Reads.maxOffsetBySecond[second] = std::max(Reads.maxOffsetBySecond[second], offset);
    }
    return status;
}

// ---- The screen, seen through paint events (main thread only) ----

// The highest flood frame number the grid shows, or -1.
int64_t HighestFrameShown(const ShownRows& rows)
{
    int64_t highest = -1;
    for (const ShownRow& row : rows)
        highest = std::max(highest, FloodFrameNumber(row.id, row.length, row.data));
    return highest;
}

struct ScreenShot {
    int64_t time;
    int64_t highestShown;
};

// From CAN_Read taking a frame to the grid paint that first shows it counted: the tool's own part
// of the latency, as a histogram of fixed size, so that the benchmark's memory stays flat.
class ScreenDelays {
public:
    static constexpr double BinMs = 0.05;
    static constexpr size_t Bins = 40000;  // the last bin holds every longer delay

    void Reset() { std::fill(bins_.begin(), bins_.end(), 0); count_ = 0; }
    void Add(double ms)
    {
        ++bins_[std::min(Bins - 1, size_t(std::max(0.0, ms) / BinMs))];
        ++count_;
    }
    double Percentile(double fraction) const
    {
        if (count_ == 0)
            return NAN;
        const uint64_t rank = uint64_t(fraction * double(count_ - 1));
        uint64_t seen = 0;
        for (size_t bin = 0; bin < Bins; ++bin) {
            seen += bins_[bin];
            if (seen > rank)
                return (double(bin) + 0.5) * BinMs;
        }
        return NAN;
    }

private:
    std::vector<uint64_t> bins_ = std::vector<uint64_t>(Bins);
    uint64_t count_ = 0;
};

class PaintWatch : public QObject {
public:
    enum Target { Grid, Panel0, Panel1, Panel2, Window, Display, Targets };

    void Watch(QObject* object, Target target)
    {
        targets_[target] = object;
        object->installEventFilter(this);
    }
    void ReadGridFrom(const QAbstractItemModel* grid) { grid_ = grid; }

    void Reset(size_t seconds)
    {
        std::fill(std::begin(paints_), std::end(paints_), 0);
        Prefault(gridBySecond_, seconds + SparSeconds);
        Prefault(screens_, (seconds + SparSeconds) * MostScreensPerSecond);
        highestShown_ = -1;
        delays_.Reset();
    }

    uint64_t Paints(Target target) const { return paints_[target]; }
    int MostGridPaintsInOneSecond() const
    {
        return gridBySecond_.empty() ? 0 : *std::max_element(gridBySecond_.begin(), gridBySecond_.end());
    }
    const std::vector<ScreenShot>& Screens() const { return screens_; }
    const ScreenDelays& Delays() const { return delays_; }
    int64_t HighestShown() const { return highestShown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        TimedApplication::BenchWork bench;
        for (int target = 0; target < Targets; ++target)
            if (targets_[target] == watched)
                ++paints_[target];
        if (watched == targets_[Grid])
            NoteGridPaint();
        return false;
    }

private:
    void NoteGridPaint()
    {
        const int64_t now = Now();
        const size_t second = size_t(SecondOfRun(now));
        if (gridBySecond_.size() <= second)
            gridBySecond_.resize(second + 1, 0);
        ++gridBySecond_[second];
        const int64_t highest = HighestFrameShown(ReadShownRows(*grid_));
        if (highest <= highestShown_)
            return;
        for (int64_t frame = std::max<int64_t>(highestShown_ + 1, highest - int64_t(ReadTimeRing) + 1);
             frame <= highest; ++frame)
            delays_.Add(Milliseconds(now - Reads.readTimes[size_t(frame) % ReadTimeRing]));
        highestShown_ = highest;
        screens_.push_back({now, highest});
    }

    QObject* targets_[Targets] = {};
    const QAbstractItemModel* grid_ = nullptr;
    uint64_t paints_[Targets] = {};
    std::vector<int> gridBySecond_;
    std::vector<ScreenShot> screens_;
    int64_t highestShown_ = -1;
    ScreenDelays delays_;
};

// ---- Memory, sampled on a thread of its own ----

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

class MemoryWatch {
public:
    MemoryWatch()
        : sampler_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const long now = ResidentBytes();
                  current_ = now;
                  long peak = peak_;
                  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    void ResetPeak() { peak_ = ResidentBytes(); }
    long Peak() const { return peak_; }
    long Current() const { return current_; }

private:
    std::atomic<long> current_{0};
    std::atomic<long> peak_{0};
    std::jthread sampler_;
};

double Megabytes(long bytes) { return double(bytes) / (1024.0 * 1024.0); }

// ---- One run ----

struct Scenario {
    QString name;
    double rate;
    int ids;
    bool heading;
};

struct Figures {
    Scenario scenario;
    double seconds = 0;
    SimulatorReport flood;
    int64_t headingSent = 0;
    int64_t counted = 0;
    uint64_t overrunReports = 0;
    double passesPerSecond = 0;
    double emptyReadShare = 0;
    double cpuPerWallSecond = 0;
    long rssPeak = 0;
    long rssFinal = 0;
    double latencyP50 = 0;
    double latencyP99 = 0;
    double latencyMax = 0;
    double screenP50 = 0;  // ms from CAN_Read to screen
    double screenP99 = 0;
    double queueDelayMax = 0;   // ms from a frame's due time to its read, beyond the least
    double queueDelayLast = 0;  // the same in the run's last second
    double queueWaitMax = 0;    // ms, bound of the wait in the driver's queue
    double gridPaintsPerSecond = 0;
    int gridPaintsMostInASecond = 0;
    double panelPaintsPerSecond = 0;
    double windowPaintsPerSecond = 0;
    double displayPaintsPerSecond = 0;
    double paintShare = 0;  // of the main thread's wall time, in the screen's refresh
    double paintCpuShare = 0;  // its CPU time per wall second
    bool latestShown = false;
    std::vector<double> clickMs;
    std::vector<long> rssBySecond;

    int64_t Sent() const { return flood.sent + headingSent; }
    int64_t Lost() const { return Sent() - counted; }
};

double Percentile(std::vector<float>& values, double fraction)
{
    if (values.empty())
        return NAN;
    const auto at = values.begin() + ptrdiff_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

class Bench {
public:
    Bench(QString channel, QString simulator) : channel_(std::move(channel)), simulator_(std::move(simulator))
    {
        window_ = OpenWindow(&CountingRead, RealRead);
        Ui::TForm1& ui = window_->ui;
        paints_.Watch(ui.StringGrid1->viewport(), PaintWatch::Grid);
        paints_.ReadGridFrom(ui.StringGrid1->model());
        paints_.Watch(ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0")), PaintWatch::Panel0);
        paints_.Watch(ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel1")), PaintWatch::Panel1);
        paints_.Watch(ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel2")), PaintWatch::Panel2);
        paints_.Watch(window_.get(), PaintWatch::Window);
        paints_.Watch(ui.kvAffDigital1, PaintWatch::Display);
        QObject::connect(ui.BInitDNG, &QPushButton::clicked, [this] { clickHandled_ = Now(); });
        if (!click_.Ready())
            Fail("no X display for the clicks");
    }

    ~Bench()
    {
        window_->close();
        window_.reset();
    }

    Figures Run(const Scenario& scenario, int seconds)
    {
        Figures figures;
        figures.scenario = scenario;
        Connect();
        // The emptied table on screen, before the run looks at what the screen shows.
        const QAbstractItemModel& shown = *window_->ui.StringGrid1->model();
        if (!WaitUntil([&] { return ShowsTheCells(shown, *FrameGrid); }, WaitBoundMs))
            Fail("the screen did not show the emptied table");

        QTemporaryDir folder;
        std::unique_ptr<Helper> heading;
        CurrentFlood = {scenario.rate, scenario.ids};
        Reads = ReadCounters{};
        Prefault(Reads.maxOffsetBySecond, size_t(seconds) + SparSeconds);
        Prefault(figures.rssBySecond, size_t(seconds) + SparSeconds);
        paints_.Reset(size_t(seconds));
        memory_.ResetPeak();
        RunStart = Now();
        const int64_t cpuStart = Now(CLOCK_PROCESS_CPUTIME_ID);
        Application().Start();

        Helper flood(simulator_, FloodArguments(scenario) + QStringList{"--seconds", QString::number(seconds)});
        if (scenario.heading)
            heading = std::make_unique<Helper>(simulator_, QStringList{"--channel", channel_, "--replay",
                                                                       HeadingLog(folder, seconds)});
        QTimer memorySample;
        memorySample.setObjectName(BenchTimerName);
        QObject::connect(&memorySample, &QTimer::timeout,
                         [&] { figures.rssBySecond.push_back(memory_.Current()); });
        memorySample.start(1000);
        const int bound = seconds * 1000 + WaitBoundMs;
        if (!flood.WaitEnd(bound) || (heading && !heading->WaitEnd(bound)))
            Fail("the simulator did not end");
        const int64_t wall = Now() - RunStart;
        const int64_t cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        const TimedApplication::Breakdown time = Application().Stop();
        figures.paintShare = time.PaintingShare();
        figures.paintCpuShare = time.PaintingCpuShare();
        const uint64_t calls = Reads.calls;
        const uint64_t emptyReads = Reads.emptyReads;
        memorySample.stop();

        // The frames still queued are taken, then the screen catches up.
        WaitUntil([] { return Now() - Reads.lastFrameRead > int64_t(QuietMs) * 1000000; }, WaitBoundMs);
        Pause(SettleMs);

        figures.seconds = double(wall) / 1e9;
        figures.flood = ReadReport(flood);
        if (heading)
            figures.headingSent = ReadReport(*heading).sent;
        figures.counted = CountedFrames(ReadShownRows(*window_->ui.StringGrid1->model()));
        figures.overrunReports = Reads.overrunReports;
        figures.passesPerSecond = double(calls) * 1e9 / double(wall);
        figures.emptyReadShare = calls == 0 ? 0 : double(emptyReads) / double(calls);
        figures.cpuPerWallSecond = double(cpu) / double(wall);
        figures.rssPeak = memory_.Peak();
        figures.rssFinal = ResidentBytes();
        figures.gridPaintsPerSecond = double(paints_.Paints(PaintWatch::Grid)) * 1e9 / double(wall);
        figures.gridPaintsMostInASecond = paints_.MostGridPaintsInOneSecond();
        figures.panelPaintsPerSecond = double(paints_.Paints(PaintWatch::Panel0)) * 1e9 / double(wall);
        figures.windowPaintsPerSecond = double(paints_.Paints(PaintWatch::Window)) * 1e9 / double(wall);
        figures.displayPaintsPerSecond = double(paints_.Paints(PaintWatch::Display)) * 1e9 / double(wall);
        figures.latestShown = paints_.HighestShown() == Reads.lastFrameNumber && PanelShowsItsText();
        NoteLatencies(figures);

        figures.clickMs = TimeClicks(scenario);
        return figures;
    }

private:
    static TimedApplication& Application() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }

    QStringList FloodArguments(const Scenario& scenario) const
    {
        return {"--channel", channel_, "--flood", QString::number(scenario.rate), "--ids",
                QString::number(scenario.ids), "--length", QString::number(FloodLength)};
    }

    // The heading frame ten times a second, turning one degree a second, as a candump log.
    static QString HeadingLog(const QTemporaryDir& folder, int seconds)
    {
        const QString path = folder.filePath(QStringLiteral("heading.log"));
        std::FILE* log = std::fopen(qPrintable(path), "w");
        if (log == nullptr)
            Fail("cannot write the heading log");
        const int frames = seconds * 1000 / HeadingPeriodMs;
        for (int i = 0; i < frames; ++i) {
            const int raw = (i * HeadingPeriodMs / 1000 % 360) * 174;
            std::fprintf(log, "(%d.%06d) can0 %08" PRIX32 "#00%02X%02X000000FF00\n", i * HeadingPeriodMs / 1000,
                         i * HeadingPeriodMs % 1000 * 1000, HeadingFrameId, raw & 0xFF, raw >> 8);
        }
        std::fclose(log);
        return path;
    }

    void Connect()
    {
        if (!Connected)
            window_->ui.BInitDNG->click();
        if (!Connected)
            Fail("the button did not connect");
    }

    bool PanelShowsItsText() const
    {
        const TStatusBar* bar = window_->ui.StatusBar1;
        return bar->findChild<QLabel*>(QStringLiteral("Panel0"))->text() == bar->PanelText(0);
    }

    void NoteLatencies(Figures& figures) const
    {
        if (Reads.minOffset == INT64_MAX)
            return;
        const int64_t origin = Reads.minOffset;
        std::vector<float> latencies;
        int64_t frame = 0;
        for (const ScreenShot& screen : paints_.Screens())
            for (; frame <= screen.highestShown; ++frame)
                latencies.push_back(float(Milliseconds(screen.time - origin - DueTime(frame))));
        figures.latencyMax = latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
        figures.latencyP50 = Percentile(latencies, 0.50);
        figures.latencyP99 = Percentile(latencies, 0.99);
        figures.screenP50 = paints_.Delays().Percentile(0.50);
        figures.screenP99 = paints_.Delays().Percentile(0.99);
        figures.queueWaitMax = Milliseconds(Reads.longestQueueWait);
        int64_t most = INT64_MIN;
        for (int64_t offset : Reads.maxOffsetBySecond)
            most = std::max(most, offset);
        figures.queueDelayMax = Milliseconds(most - origin);

        // The last whole second of the flood.
        const size_t seconds = Reads.maxOffsetBySecond.size();
        if (seconds >= 2 && Reads.maxOffsetBySecond[seconds - 2] != INT64_MIN)
            figures.queueDelayLast = Milliseconds(Reads.maxOffsetBySecond[seconds - 2] - origin);
    }

    // Clicks on the button through the X server while the flood runs, each a disconnection, and
    // times each until its handler has run. The button connects again in between.
    std::vector<double> TimeClicks(const Scenario& scenario)
    {
        std::vector<double> times;
        Helper flood(simulator_, FloodArguments(scenario));
        QPushButton* button = window_->ui.BInitDNG;
        const QPoint centre = button->mapToGlobal(button->rect().center());
        for (int i = 0; i < ClicksPerRun; ++i) {
            Connect();
            const uint64_t frames = Reads.frames;
            if (!WaitUntil([&] { return Reads.frames > frames + uint64_t(scenario.rate / 2); }, WaitBoundMs))
                Fail("no flood for the clicks");
            const int64_t sent = Now();
            clickHandled_ = 0;
            click_.At(centre.x(), centre.y());
            if (!WaitUntil([this] { return clickHandled_ != 0; }, 5000) || Connected) {
                times.push_back(NAN);
                continue;
            }
            times.push_back(Milliseconds(clickHandled_ - sent));
        }
        if (Connected)
            window_->ui.BInitDNG->click();
        return times;
    }

    QString channel_;
    QString simulator_;
    std::unique_ptr<TForm1> window_;
    PaintWatch paints_;
    MemoryWatch memory_;
    FakeClick click_;
    int64_t clickHandled_ = 0;
};

// ---- Output ----

constexpr const char* RowFormat =
    "%-22s %5s %8s %9s %9s %6s %5s %8s %6s %5s %11s %11s %6s %11s %10s %6s %8s %5s %5s %5s %11s %15s %6s\n";

void PrintHeader()
{
    std::printf(RowFormat, "run", "s", "sim", "sent", "counted", "lost", "QOVR", "passes/s", "empty", "CPU",
                "RSS MB", "latency ms", "lat", "read->scr", "due->read", "queue", "grid", "panel", "win",
                "disp", "paint", "click ms", "latest");
    std::printf(RowFormat, "", "", "kept/s", "", "(table)", "", "", "", "reads", "s/s", "peak/end",
                "p50/p99", "max", "ms p50/p99", "ms max/end", "wait", "p/s avg/", "p/s", "p/s", "p/s",
                "wall/CPU", "3 clicks", "shown");
    std::printf(RowFormat, "", "", "", "", "", "", "", "", "", "", "", "send->scr", "", "", "", "ms",
                "max 1 s", "", "", "", "", "", "");
}

QString Fixed(double value, int decimals = 1) { return QString::number(value, 'f', decimals); }

void PrintRow(const Figures& f)
{
    QStringList clicks;
    for (double ms : f.clickMs)
        clicks << Fixed(ms);
    std::printf(RowFormat, qPrintable(f.scenario.name), qPrintable(Fixed(f.seconds)),
                qPrintable(Fixed(f.flood.keptRate, 0)), qPrintable(QString::number(f.Sent())),
                qPrintable(QString::number(f.counted)), qPrintable(QString::number(f.Lost())),
                qPrintable(QString::number(f.overrunReports)), qPrintable(Fixed(f.passesPerSecond, 0)),
                qPrintable(Fixed(100 * f.emptyReadShare) + '%'), qPrintable(Fixed(f.cpuPerWallSecond, 2)),
                qPrintable(Fixed(Megabytes(f.rssPeak)) + '/' + Fixed(Megabytes(f.rssFinal))),
                qPrintable(Fixed(f.latencyP50) + '/' + Fixed(f.latencyP99)), qPrintable(Fixed(f.latencyMax)),
                qPrintable(Fixed(f.screenP50) + '/' + Fixed(f.screenP99)),
                qPrintable(Fixed(f.queueDelayMax) + '/' + Fixed(f.queueDelayLast)),
                qPrintable(Fixed(f.queueWaitMax)),
                qPrintable(Fixed(f.gridPaintsPerSecond) + '/' + QString::number(f.gridPaintsMostInASecond)),
                qPrintable(Fixed(f.panelPaintsPerSecond)), qPrintable(Fixed(f.windowPaintsPerSecond)),
                qPrintable(Fixed(f.displayPaintsPerSecond)),
                qPrintable(Fixed(100 * f.paintShare) + "%/" + Fixed(100 * f.paintCpuShare) + '%'),
                qPrintable(clicks.join('/')),
                f.latestShown ? "yes" : "NO");
    std::fflush(stdout);
}

void PrintLegend()
{
    std::printf(
        "\nsim kept/s: the rate the flood simulator reports it kept; sent: frames the simulators report\n"
        "sent (flood + heading); counted: sum of the grid's count column; lost: sent - counted;\n"
        "QOVR: CAN_Read results carrying QOVERRUN (the driver's queue overflowed);\n"
        "passes/s: CAN_Read calls per wall second; empty reads: share of passes that found the queue empty;\n"
        "CPU s/s: this process's CPU time per wall second (window, acquisition and driver threads);\n"
        "latency send->scr: from a frame's due time on the flood's schedule to the first grid paint that\n"
        "shows it counted (p50/p99 and max); read->scr: from CAN_Read taking the frame to that paint;\n"
        "due->read: from the due time to CAN_Read, greatest over the run and in its last second: the\n"
        "virtual bus's transport plus the driver's queue; queue wait: greatest time a frame can have\n"
        "waited in the driver's queue (since the last read that found it empty);\n"
        "grid/panel/win/disp p/s: paint events per second of the grid's viewport (average/most in one\n"
        "second), status panel 0, the window itself (bus diagram) and the heading display;\n"
        "paint share: the main thread's time in the screen's refresh (refresh ticks, paints of the grid,\n"
        "the panels and the window, composing and sending pictures), the heading display apart: the\n"
        "share of the main thread's wall time, and the CPU time it took per wall second;\n"
        "click ms: X click on the button (XTest) until BInitDNGClick has run, under the same flood;\n"
        "latest shown: after the flood, the grid's last paint showed the last frame read, panel 0 its text.\n");
}

QString FreeLoopbackChannel(quint16& port)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
    return QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(port);
}

bool BusServed(quint16 port)
{
    QTcpServer probe;
    return !probe.listen(QHostAddress::LocalHost, port) && probe.serverError() == QAbstractSocket::AddressInUseError;
}

// The virtual bus's server, in a process of its own, so that relaying the frames costs the
// measured process nothing.
int ServeBus(int argc, char** argv, const QString& interface)
{
    QCoreApplication application(argc, argv);
    std::unique_ptr<QCanBusDevice> device(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interface));
    if (!device || !device->connectDevice())
        return 1;
    QObject::connect(device.get(), &QCanBusDevice::framesReceived, [&] { device->readAllFrames(); });
    return QCoreApplication::exec();
}

// A busy process beside the tool: what a machine doing other work gives it.
[[noreturn]] void Spin()
{
    for (volatile uint64_t turns = 0;; turns = turns + 1) {
    }
}

enum class Mode { Rates, Busy, Soak };

int Measure(int argc, char** argv, Mode mode, int seconds, const QString& plotPath)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    quint16 port = 0;
    const QString channel = FreeLoopbackChannel(port);
    qputenv("VEILLE_BUS_CHANNEL", channel.toUtf8());
    TimedApplication application(argc, argv);
    // The virtual bus's chatter about its server and sockets.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.*.info=false"));
    Helper bus(QCoreApplication::applicationFilePath(),
               {QStringLiteral("serve-bus"), channel.section(QLatin1Char(':'), 1)});
    if (!WaitUntil([port] { return BusServed(port); }, 10000))
        Fail("the virtual bus did not come up");

    Bench bench(channel, QStringLiteral(SIMULATOR_EXE));
    std::vector<Scenario> scenarios;
    std::unique_ptr<Helper> competitor;
    if (mode == Mode::Soak) {
        scenarios.push_back({QStringLiteral("soak 3731/s x7"), FullBusRate, FrameRows, false});
    } else if (mode == Mode::Busy) {
        const int lastCpu = int(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
        competitor = std::make_unique<Helper>(QCoreApplication::applicationFilePath(), QStringList{"spin"}, lastCpu);
        for (double rate : BusyRates)
            scenarios.push_back({QStringLiteral("busy %1/s x7").arg(rate), rate, FrameRows, false});
    } else {
        for (double rate : FloodRates)
            scenarios.push_back({QStringLiteral("flood %1/s x7").arg(rate), rate, FrameRows, false});
        scenarios.push_back(
            {QStringLiteral("%1/s x6 + heading").arg(HeadingRunRate), HeadingRunRate, FrameRows - 1, true});
    }

    std::printf("End to end: %d s a run, eight-byte frames, virtual bus %s\n", seconds, qPrintable(channel));
    std::fflush(stdout);
    std::vector<Figures> results;
    for (const Scenario& scenario : scenarios) {
        results.push_back(bench.Run(scenario, seconds));
        std::printf("  done: %s\n", qPrintable(scenario.name));
        std::fflush(stdout);
    }
    std::printf("\n");
    PrintHeader();
    for (const Figures& figures : results)
        PrintRow(figures);
    PrintLegend();

    if (mode == Mode::Soak) {
        const std::vector<long>& rss = results[0].rssBySecond;
        if (rss.size() > size_t(SoakWarmUpSeconds)) {
            const auto [low, high] = std::minmax_element(rss.begin() + SoakWarmUpSeconds, rss.end());
            std::printf("\nSoak RSS: %.2f MB after %d s, %.2f MB at the end (%+.2f MB); %.2f to %.2f MB from %d s on\n",
                        Megabytes(rss[SoakWarmUpSeconds]), SoakWarmUpSeconds, Megabytes(rss.back()),
                        Megabytes(rss.back() - rss[SoakWarmUpSeconds]), Megabytes(*low), Megabytes(*high),
                        SoakWarmUpSeconds);
            std::printf("RSS by minute (MB):");
            for (size_t i = 0; i < rss.size(); i += 60)
                std::printf(" %.2f", Megabytes(rss[i]));
            std::printf("\n");
        }
    } else if (mode == Mode::Rates) {
        std::vector<RatePoint> points;
        for (const Figures& f : results)
            if (!f.scenario.heading)
                points.push_back({f.scenario.rate, f.latencyP50, f.latencyP99,
                                  f.Sent() > 0 ? 100.0 * double(f.Lost()) / double(f.Sent()) : 0});
        if (WriteLatencyLossPlot(points, plotPath))
            std::printf("\nPlot: %s\n", qPrintable(plotPath));
        else
            std::printf("\nThe plot could not be written to %s\n", qPrintable(plotPath));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("serve-bus") && argc == 3)
        return ServeBus(argc, argv, QString::fromLocal8Bit(argv[2]));
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == QLatin1String("spin") && argc == 2)
        Spin();
    if (mode == QLatin1String("e2e") && argc == 4 && seconds > 0)
        return Measure(argc, argv, Mode::Rates, seconds, QString::fromLocal8Bit(argv[3]));
    if (mode == QLatin1String("busy") && argc == 3 && seconds > 0)
        return Measure(argc, argv, Mode::Busy, seconds, {});
    if (mode == QLatin1String("soak") && argc == 3 && seconds > 0)
        return Measure(argc, argv, Mode::Soak, seconds, {});
    std::fprintf(stderr, "usage: end_to_end_bench e2e SECONDS PLOT.png | busy SECONDS | soak SECONDS\n");
    return 2;
}
