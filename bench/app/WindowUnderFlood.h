// The tool's window in this process, its paints and memory watched, while the simulator floods
// its bus: one scenario's run after another, each giving its figures, and under the same flood
// clicks on its button through the X server.
#pragma once

#include "EndToEndFigures.h"
#include "FakeClick.h"
#include "Form1.h"
#include "MemoryWatch.h"
#include "PaintWatch.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QTemporaryDir;

class Helper;

class WindowUnderFlood {
public:
    // `channel` is the tool's; the simulator floods it, or serves it when it names a gateway.
    WindowUnderFlood(QString channel, QString simulator);
    ~WindowUnderFlood();

    Figures Run(const Scenario& scenario, int seconds);

private:
    QStringList FloodArguments(const Scenario& scenario) const;
    bool Served() const;
    std::unique_ptr<Helper> Serve(const Scenario& scenario, int seconds) const;
    static QString HeadingLog(const QTemporaryDir& folder, int seconds);
    void Connect();
    bool PanelShowsItsText() const;
    void NoteLatencies(Figures& figures) const;
    std::vector<double> TimeClicks(const Scenario& scenario);

    QString channel_;
    QString simulator_;
    std::unique_ptr<TForm1> window_;
    PaintWatch paints_;
    MemoryWatch memory_;
    FakeClick click_;
    int64_t clickHandled_ = 0;
};
