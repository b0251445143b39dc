// A picture of the end-to-end figures against the flood rate: latency from send to screen
// (p50, p99) above, frames lost below.
#pragma once

#include <QString>

#include <vector>

struct RatePoint {
    double rate;        // frames per second
    double latencyP50;  // milliseconds
    double latencyP99;
    double lostPercent;
};

// Writes a PNG; false when it cannot be written.
bool WriteLatencyLossPlot(const std::vector<RatePoint>& points, const QString& path);
