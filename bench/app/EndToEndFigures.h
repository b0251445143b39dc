// What one run of the end-to-end benchmark gives, and the table that prints it, one row a run.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct Scenario {
    QString name;
    double rate;
    int ids;
    bool heading;
    bool clicks = true;  // the button clicked under the same flood once the run's figures are in
};

// What the simulator reports at its end.
struct SimulatorReport {
    int64_t sent = 0;
    double keptRate = 0;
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
    double mainCpuPerWallSecond = 0;  // the main thread's alone
    double lastFrameSeconds = 0;      // from the run's start to the last frame read
    long rssStart = 0;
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
    double KeptPerSecond() const { return lastFrameSeconds > 0 ? double(counted) / lastFrameSeconds : 0; }
};

void PrintHeader();
void PrintRow(const Figures& f);
void PrintLegend();
