// The tool beside busy processes: floods over a link at a boat's rates, a full bus's, 20 000
// frames/s and beyond what it can keep, with none, two and eight busy processes beside, each run
// a fresh process of one build's end_to_end_bench, so that the builds before and after a change
// run in turn under the same load and print one table.
#pragma once

#include <QString>
#include <QStringList>

struct Figures;

// Where the runs go: the virtual bus and a gateway's RAW lines over TCP on this machine, or
// SocketCAN's vcan0 inside the VM.
enum class FloodLinks { ThisMachine, SocketCan };

// One run's figures as the line the table is built from.
void PrintRunLine(const Figures& figures);

// `benches`: the end_to_end_bench of each build, before then after. With `vmHarness`, the
// 20 000/s floods again while a VM's two vCPUs are kept busy.
int RunBusyFloods(FloodLinks links, int seconds, const QStringList& benches, const QString& vmHarness);
