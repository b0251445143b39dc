// SetValeur on a shown display, as the heading branch calls it once per heading frame: the
// time of a write with its immediate repaint, and the allocations counted in the display's own
// paint against those of the whole repaint.
#include "AllocationCounter.h"
#include "kvAffDigital.h"

#include <QApplication>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

class CountedDisplay : public TkvAffDigital {
public:
    using TkvAffDigital::TkvAffDigital;
    uint64_t paintAllocations = 0;
    uint64_t paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const uint64_t before = AllocationCount();
        TkvAffDigital::paintEvent(event);
        paintAllocations += AllocationCount() - before;
        ++paints;
    }
};

void SetValeurRepaint(benchmark::State& state)
{
    QWidget window;
    window.resize(400, 300);
    auto* display = new CountedDisplay(&window);
    display->SetNbChiffres(3);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    QTest::qWait(50);
    display->paintAllocations = display->paints = 0;
    const uint64_t before = AllocationCount();
    int32_t heading = 0;
    for (auto _ : state)
        display->SetValeur(heading = (heading + 1) % 360);
    const double writes = double(state.iterations());
    state.counters["allocs/write"] = double(AllocationCount() - before) / writes;
    state.counters["allocs/paint"] = double(display->paintAllocations) / double(std::max<uint64_t>(display->paints, 1));
    state.counters["paints/write"] = double(display->paints) / writes;
}

}  // namespace

BENCHMARK(SetValeurRepaint);

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
