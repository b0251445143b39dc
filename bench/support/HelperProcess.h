// A process the benchmark starts beside the program under test (a simulator, a bus's server, a
// CAN tool, a competing load), ended with the benchmark. When the benchmark is pinned to some
// CPUs, its helpers run on the others, out of its way.
#pragma once

#include <QProcess>

class Helper : public QProcess {
public:
    Helper(const QString& program, const QStringList& arguments);
    // On CPU `cpu` alone, whatever the benchmark's own CPUs.
    Helper(const QString& program, const QStringList& arguments, int cpu);
    ~Helper() override;

    bool WaitEnd(int boundMs);
    // Asks it to end as Ctrl-C would, and waits.
    bool Interrupt(int boundMs);
};
