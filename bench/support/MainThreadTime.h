// Where the main thread's time goes while the window runs. The application times every event it
// delivers on the main thread; an event's time, less that of the events delivered inside it,
// goes to the part of the program it belongs to. Time outside any event is the event loop's own
// (waiting included). The screen's parts, rare events, are also timed in the thread's own CPU
// time, which is what the screen refresh's pace counts.
#pragma once

#include <QApplication>

#include <cstdint>

class TimedApplication : public QApplication {
public:
    enum Part {
        Passes,       // the frame pass and its hand-off
        Readout,      // the heading display's repaint at once, inside a pass
        Grid,         // paints of the grid
        StatusPanels, // paints of the status bar's panels
        OtherPaints,  // paints of the window and its other controls
        Compose,      // the rest of a picture: composing it and sending it to the X server
        Ticks,        // the screen refresh's timer: texts handed to the controls
        OtherEvents,  // X input, process and socket notices, layout requests...
        Bench,        // the benchmark's own work
        Parts
    };
    static constexpr const char* PartNames[Parts] = {
        "passes", "readout", "grid paints", "status panel paints", "other paints",
        "compose & send", "refresh ticks", "other events", "benchmark"};

    struct Controls {
        const QObject* window = nullptr;
        const QObject* grid = nullptr;  // the widget the grid's cells are painted on
        const QObject* statusBar = nullptr;
        const QObject* readout = nullptr;
    };

    struct Breakdown {
        double wallSeconds = 0;
        double cpuSeconds = 0;  // of the main thread
        double seconds[Parts] = {};
        double screenCpuSeconds[Parts] = {};  // the screen's parts only
        uint64_t pictures = 0;  // pictures of the window, besides the readout's
        // The screen's refresh (ticks, paints, compose): the share of the main thread's wall time
        // it held, and the CPU time it took per wall second, which the refresh's pace bounds.
        double PaintingShare() const;
        double PaintingCpuShare() const;
        double Share(Part part) const { return seconds[part] / wallSeconds; }
        double OutsideEventsShare() const;
    };

    TimedApplication(int& argc, char** argv);
    // The benchmark's application, once made.
    static TimedApplication& Instance() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }

    void Watch(const Controls& controls) { controls_ = controls; }
    void Start();
    Breakdown Stop();

    // The benchmark's own work inside an event of the program, kept out of its parts.
    class BenchWork {
    public:
        BenchWork();
        ~BenchWork();

    private:
        bool entered_;
    };

protected:
    bool notify(QObject* receiver, QEvent* event) override;

private:
    struct Delivery {
        Part part;
        int64_t start;
        int64_t inner;
        int64_t cpuStart;
        int64_t cpuInner;
    };
    static constexpr int MostNested = 64;

    Part Classify(const QObject* receiver, const QEvent* event) const;
    Part Enclosing() const { return depth_ == 0 ? OtherEvents : stack_[depth_ - 1].part; }
    bool Timing() const;
    bool MayEnter() const { return Timing() && depth_ < MostNested; }
    void Enter(Part part);
    void Leave();

    Controls controls_;
    bool timing_ = false;
    int depth_ = 0;
    Delivery stack_[MostNested] = {};
    int64_t spent_[Parts] = {};
    int64_t spentCpu_[Parts] = {};
    uint64_t pictures_ = 0;
    int64_t wallStart_ = 0;
    int64_t cpuStart_ = 0;
};
