// How many lines or records a second the simulator's log reader takes in each format, on real
// captures of tests/data/n2k-samples made long by repeating them (pcap as it is: 47 166 records),
// read from memory, each pass a --loop's rewind; and the allocations per frame it hands on.
#include "AllocationCounter.h"
#include "CanLog.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr int Repeats = 200;

std::string FileBytes(const std::string& name)
{
    std::ifstream file(std::string(VEILLE_BUS_SAMPLES) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string Repeated(const std::string& bytes, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += bytes;
    return all;
}

std::unique_ptr<LogReader> InMemory(const std::string& bytes, std::ostream& errors)
{
    const int fd = memfd_create("log", MFD_CLOEXEC);
    for (size_t written = 0; fd >= 0 && written < bytes.size();) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            break;
        written += size_t(count);
    }
    lseek(fd, 0, SEEK_SET);
    return std::make_unique<LogReader>(fd, "bench.log", false, errors);
}

// Reads the log whole per iteration; `records` are its lines or records, a pass.
void MeasureReading(benchmark::State& state, const std::string& bytes, int64_t records)
{
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = InMemory(bytes, errors);
    int64_t frames = 0;
    const uint64_t before = AllocationCount();
    for (auto _ : state) {
        LogEntry entry;
        while (reader->Next(entry) == LogReader::Result::Frame)
            ++frames;
        if (!reader->Rewind())
            state.SkipWithError("the log cannot be read again");
    }
    if (!errors.str().empty())
        state.SkipWithError(errors.str().c_str());
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] =
        benchmark::Counter(frames > 0 ? double(AllocationCount() - before) / double(frames) : 0.0);
}

int64_t Lines(const std::string& bytes) { return std::count(bytes.begin(), bytes.end(), '\n'); }

void CandumpLines(benchmark::State& state)
{
    const std::string log = Repeated(FileBytes("candumpSample3.txt") + "\n", 10);
    MeasureReading(state, log, Lines(log));
}

void CanboatPlainLines(benchmark::State& state)
{
    const std::string log = Repeated(FileBytes("simnet-tp32.raw"), Repeats);
    MeasureReading(state, log, Lines(log));
}

void CanboatMessageLines(benchmark::State& state)
{
    std::string lines;
    std::istringstream garmin(FileBytes("garmin-fake-126720.raw"));
    for (std::string line; std::getline(garmin, line);)
        if (!line.starts_with('#'))
            lines += line + "\n";
    const std::string log = Repeated(lines, Repeats);
    MeasureReading(state, log, Lines(log));
}

void PcapRecords(benchmark::State& state) { MeasureReading(state, FileBytes("can0-2.pcap"), 47166); }

// Each pass of an EBL log holds five messages, each after its time record.
void EblRecords(benchmark::State& state)
{
    MeasureReading(state, Repeated(FileBytes("pgn127504.ebl"), Repeats), 10 * Repeats);
}

BENCHMARK(CandumpLines);
BENCHMARK(CanboatPlainLines);
BENCHMARK(CanboatMessageLines);
BENCHMARK(PcapRecords);
BENCHMARK(EblRecords);

}  // namespace

BENCHMARK_MAIN();
