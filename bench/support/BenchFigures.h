// The figures of the benchmarks that host the window: a percentile of a run's samples, and a
// figure's text in their tables.
#pragma once

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Reorders `values`, which saves a copy of a long run's samples; NAN when there are none.
template <typename T>
double Percentile(std::vector<T>& values, double fraction)
{
    if (values.empty())
        return NAN;
    const auto at = values.begin() + std::ptrdiff_t(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

inline QString Fixed(double value, int decimals = 1) { return QString::number(value, 'f', decimals); }
