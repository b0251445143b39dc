// Waiting in a benchmark that hosts the window: the event loop keeps running, so the program
// under test goes on working while the benchmark waits for a condition.
#pragma once

#include <functional>

// The benchmarks' own timers bear this object name, so that a timing of the main thread can
// tell them from the program's.
inline constexpr const char* BenchTimerName = "bench";

// Runs the event loop until `done` holds, looking every 10 ms; false when `boundMs` passed first.
bool WaitUntil(const std::function<bool()>& done, int boundMs);

void Pause(int ms);

// Ends the benchmark with one line that names what failed.
[[noreturn]] void Fail(const char* why);
