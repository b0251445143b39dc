// The process's resident memory, sampled on a thread of its own, and room made for the
// benchmark's own records before a run.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Gives `values` room for `count` elements and touches it, so that the benchmark's own records
// do not show as the program's memory growing during a run.
template <typename T>
void Prefault(std::vector<T>& values, size_t count)
{
    values.resize(count);
    values.clear();
}

// Records kept by the second have room for this many seconds beyond the flood's.
inline constexpr size_t SparSeconds = 120;

long ResidentBytes();

double Megabytes(long bytes);

class MemoryWatch {
public:
    MemoryWatch();
    void ResetPeak() { peak_ = ResidentBytes(); }
    long Peak() const { return peak_; }
    long Current() const { return current_; }

private:
    std::atomic<long> current_{0};
    std::atomic<long> peak_{0};
    std::jthread sampler_;
};
