#include "MainThreadTime.h"

#include "BenchClock.h"
#include "EventLoopWait.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

TimedApplication* Timed() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }

constexpr TimedApplication::Part Refresh[] = {TimedApplication::Grid, TimedApplication::StatusPanels,
                                              TimedApplication::OtherPaints, TimedApplication::Compose,
                                              TimedApplication::Ticks};

bool OfTheScreen(TimedApplication::Part part)
{
    return part == TimedApplication::Readout ||
           std::find(std::begin(Refresh), std::end(Refresh), part) != std::end(Refresh);
}

}  // namespace

double TimedApplication::Breakdown::PaintingShare() const
{
    double spent = 0;
    for (Part part : Refresh)
        spent += seconds[part];
    return spent / wallSeconds;
}

double TimedApplication::Breakdown::PaintingCpuShare() const
{
    double spent = 0;
    for (Part part : Refresh)
        spent += screenCpuSeconds[part];
    return spent / wallSeconds;
}

double TimedApplication::Breakdown::OutsideEventsShare() const
{
    double inside = 0;
    for (double spent : seconds)
        inside += spent;
    return 1 - inside / wallSeconds;
}

TimedApplication::TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TimedApplication::Start()
{
    std::fill(std::begin(spent_), std::end(spent_), 0);
    std::fill(std::begin(spentCpu_), std::end(spentCpu_), 0);
    pictures_ = 0;
    wallStart_ = Now();
    cpuStart_ = Now(CLOCK_THREAD_CPUTIME_ID);
    timing_ = true;
}

TimedApplication::Breakdown TimedApplication::Stop()
{
    timing_ = false;
    Breakdown result;
    result.wallSeconds = double(Now() - wallStart_) / 1e9;
    result.cpuSeconds = double(Now(CLOCK_THREAD_CPUTIME_ID) - cpuStart_) / 1e9;
    for (int part = 0; part < Parts; ++part) {
        result.seconds[part] = double(spent_[part]) / 1e9;
        result.screenCpuSeconds[part] = double(spentCpu_[part]) / 1e9;
    }
    result.pictures = pictures_;
    return result;
}

TimedApplication::BenchWork::BenchWork() : entered_(Timed()->MayEnter())
{
    if (entered_)
        Timed()->Enter(Bench);
}

TimedApplication::BenchWork::~BenchWork()
{
    if (entered_)
        Timed()->Leave();
}

bool TimedApplication::notify(QObject* receiver, QEvent* event)
{
    if (!MayEnter())
        return QApplication::notify(receiver, event);
    Enter(Classify(receiver, event));
    struct Left {
        TimedApplication& application;
        ~Left() { application.Leave(); }
    } left{*this};
    return QApplication::notify(receiver, event);
}

// A repaint inside a pass is the readout's: the heading display repaints at once.
TimedApplication::Part TimedApplication::Classify(const QObject* receiver, const QEvent* event) const
{
    const bool inPass = Enclosing() == Passes || Enclosing() == Readout;
    switch (event->type()) {
    case QEvent::Paint:
        if (receiver == controls_.grid)
            return Grid;
        if (receiver == controls_.readout || inPass)
            return Readout;
        if (receiver->parent() == controls_.statusBar)
            return StatusPanels;
        return OtherPaints;
    case QEvent::UpdateRequest:
        return inPass ? Readout : Compose;
    case QEvent::Timer:
        if (const auto* timer = qobject_cast<const QTimer*>(receiver))
            return timer->objectName() == QLatin1String(BenchTimerName) ? Bench : Ticks;
        return OtherEvents;
    default:
        // The acquisition thread's hand-off is an event of the program's own type.
        return event->type() >= QEvent::User && !receiver->isWidgetType() ? Passes : OtherEvents;
    }
}

bool TimedApplication::Timing() const { return timing_ && QThread::currentThread() == thread(); }

void TimedApplication::Enter(Part part)
{
    stack_[depth_++] = {part, Now(), 0, OfTheScreen(part) ? Now(CLOCK_THREAD_CPUTIME_ID) : 0, 0};
}

void TimedApplication::Leave()
{
    const Delivery done = stack_[--depth_];
    const int64_t spent = Now() - done.start;
    spent_[done.part] += spent - done.inner;
    const int64_t cpu = OfTheScreen(done.part) ? Now(CLOCK_THREAD_CPUTIME_ID) - done.cpuStart : 0;
    if (OfTheScreen(done.part))
        spentCpu_[done.part] += cpu - done.cpuInner;
    if (depth_ > 0) {
        stack_[depth_ - 1].inner += spent;
        stack_[depth_ - 1].cpuInner += cpu;
    }
    if (done.part == Compose && done.inner > 0)  // it painted something
        ++pictures_;
}
