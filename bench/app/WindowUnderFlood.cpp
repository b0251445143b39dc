#include "WindowUnderFlood.h"

#include "BenchClock.h"
#include "BenchFigures.h"
#include "CountingRead.h"
#include "EventLoopWait.h"
#include "FrameTable.h"
#include "Heading.h"
#include "HelperProcess.h"
#include "HostedWindow.h"
#include "MainThreadTime.h"
#include "ShownGrid.h"
#include "StatusBar.h"
#include "StringGrid.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr int FloodLength = NumberedFrameLength;
constexpr int HeadingPeriodMs = 100;
constexpr int ClicksPerRun = 3;
constexpr int WaitBoundMs = 30000;
// A simulator sends its flood's frames however long they take: on a slow computer beside busy
// processes, ten times as long.
constexpr int SlowestFloodFactor = 10;
constexpr int QuietMs = 300;    // no frame read for this long: the driver's queue is empty
constexpr int SettleMs = 100;   // a few screen refreshes

SimulatorReport ReadReport(Helper& simulator)
{
    static const QRegularExpression line(R"(sent (\d+) frames(?: in [\d.]+ s, ([\d.]+) frames/s)?)");
    const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(simulator.readAllStandardOutput()));
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toLongLong(), match.captured(2).toDouble()};
}

}  // namespace

WindowUnderFlood::WindowUnderFlood(QString channel, QString simulator)
    : channel_(std::move(channel)), simulator_(std::move(simulator))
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

WindowUnderFlood::~WindowUnderFlood()
{
    window_->close();
    window_.reset();
}

Figures WindowUnderFlood::Run(const Scenario& scenario, int seconds)
{
    Figures figures;
    figures.scenario = scenario;
    // A gateway's flood starts with the tool's connection, which empties the table.
    std::unique_ptr<Helper> flood = Served() ? Serve(scenario, seconds) : nullptr;
    if (!flood) {
        Connect();
        // The emptied table on screen, before the run looks at what the screen shows.
        const QAbstractItemModel& shown = *window_->ui.StringGrid1->model();
        if (!WaitUntil([&] { return ShowsTheCells(shown, *FrameGrid); }, WaitBoundMs))
            Fail("the screen did not show the emptied table");
    }

    QTemporaryDir folder;
    std::unique_ptr<Helper> heading;
    CurrentFlood = {scenario.rate, scenario.ids};
    Reads = ReadCounters{};
    Prefault(Reads.maxOffsetBySecond, size_t(seconds) + SparSeconds);
    Prefault(figures.rssBySecond, size_t(seconds) + SparSeconds);
    paints_.Reset(size_t(seconds));
    memory_.ResetPeak();
    figures.rssStart = ResidentBytes();
    RunStart = Now();
    const int64_t cpuStart = Now(CLOCK_PROCESS_CPUTIME_ID);
    TimedApplication::Instance().Start();

    if (flood)
        Connect();
    else
        flood = std::make_unique<Helper>(simulator_,
                                         FloodArguments(scenario) + QStringList{"--seconds", QString::number(seconds)});
    if (scenario.heading)
        heading = std::make_unique<Helper>(simulator_, QStringList{"--channel", channel_, "--replay",
                                                                   HeadingLog(folder, seconds)});
    QTimer memorySample;
    memorySample.setObjectName(BenchTimerName);
    QObject::connect(&memorySample, &QTimer::timeout,
                     [&] { figures.rssBySecond.push_back(memory_.Current()); });
    memorySample.start(1000);
    const int bound = seconds * 1000 * SlowestFloodFactor + WaitBoundMs;
    if (!flood->WaitEnd(bound) || (heading && !heading->WaitEnd(bound)))
        Fail("the simulator did not end");
    const int64_t wall = Now() - RunStart;
    const int64_t cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const TimedApplication::Breakdown time = TimedApplication::Instance().Stop();
    figures.paintShare = time.PaintingShare();
    figures.paintCpuShare = time.PaintingCpuShare();
    figures.mainCpuPerWallSecond = time.cpuSeconds / time.wallSeconds;
    const uint64_t calls = Reads.calls;
    const uint64_t emptyReads = Reads.emptyReads;
    memorySample.stop();

    // The frames still queued are taken, then the screen catches up.
    WaitUntil([] { return Now() - Reads.lastFrameRead > int64_t(QuietMs) * 1000000; }, WaitBoundMs);
    Pause(SettleMs);

    figures.seconds = double(wall) / 1e9;
    figures.lastFrameSeconds = double(Reads.lastFrameRead - RunStart) / 1e9;
    figures.flood = ReadReport(*flood);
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

    if (scenario.clicks)
        figures.clickMs = TimeClicks(scenario);
    else if (Connected)
        window_->ui.BInitDNG->click();
    return figures;
}

QStringList WindowUnderFlood::FloodArguments(const Scenario& scenario) const
{
    return {"--channel", channel_, "--flood", QString::number(scenario.rate), "--ids",
            QString::number(scenario.ids), "--length", QString::number(FloodLength)};
}

bool WindowUnderFlood::Served() const { return channel_.startsWith(QLatin1String("ydraw:")); }

// The simulator as the gateway, serving once it says so.
std::unique_ptr<Helper> WindowUnderFlood::Serve(const Scenario& scenario, int seconds) const
{
    auto gateway = std::make_unique<Helper>(
        simulator_, FloodArguments(scenario) + QStringList{"--seconds", QString::number(seconds)});
    QByteArray said;
    if (!WaitUntil(
            [&] {
                said += gateway->readAllStandardError();
                return said.contains(" serving ") || gateway->state() == QProcess::NotRunning;
            },
            WaitBoundMs) ||
        !said.contains(" serving "))
        Fail(qPrintable("the simulator did not serve " + channel_ + ": " + said));
    return gateway;
}

// The heading frame ten times a second, turning one degree a second, as a candump log.
QString WindowUnderFlood::HeadingLog(const QTemporaryDir& folder, int seconds)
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

void WindowUnderFlood::Connect()
{
    if (!Connected)
        window_->ui.BInitDNG->click();
    if (!Connected)
        Fail("the button did not connect");
}

bool WindowUnderFlood::PanelShowsItsText() const
{
    const TStatusBar* bar = window_->ui.StatusBar1;
    return bar->findChild<QLabel*>(QStringLiteral("Panel0"))->text() == bar->PanelText(0);
}

void WindowUnderFlood::NoteLatencies(Figures& figures) const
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
std::vector<double> WindowUnderFlood::TimeClicks(const Scenario& scenario)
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
