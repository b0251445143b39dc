#include "MemoryWatch.h"

#include <chrono>
#include <fstream>

#include <unistd.h>

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

double Megabytes(long bytes) { return double(bytes) / (1024.0 * 1024.0); }

MemoryWatch::MemoryWatch()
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
