// What one run of the slow computer's benchmark gives, judged once the window is gone, and the
// tables that print the runs side by side.
#pragma once

#include "CanDriver.h"
#include "InterfaceCounts.h"
#include "MainThreadTime.h"
#include "ShownGrid.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <vector>

// The driver's reads, as the benchmark's wrapper of CAN_Read counts them.
struct ReadCounters {
    uint64_t calls = 0;
    uint64_t frames = 0;
    uint64_t overrunReports = 0;  // QOVERRUN: the driver's queue overflowed
};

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
    double lossShownSeconds = 0;  // panel 0 showing a loss, over the run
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

// The witnessed frames through the tool's own frame pass, as the scripted driver of the core's
// tests serves them. It takes the program's controls, so it runs once the window is gone.
void Judge(Figures& figures);

void PrintFigures(const std::vector<Figures>& runs);
void PrintBreakdown(const std::vector<Figures>& runs);
void PrintLegend();
