// The program's command line: the channel and the recording, which stand above every other
// source of them (StartSettings.h), or one question answered on standard output without a
// window.
#pragma once

#include <QString>
#include <QStringList>

// A wrong command line's exit code, as the simulator's.
inline constexpr int ExitUsage = 64;

struct CommandLine {
    enum class Action { Run, Help, Version, List };
    Action action = Action::Run;
    QString channel;  // empty when not given
    QString record;
};

// `arguments` from the program's name on into `commandLine`; empty when they are well formed,
// otherwise what is wrong with them.
QString ReadCommandLine(const QStringList& arguments, CommandLine& commandLine);

// What --help prints.
QString UsageText();
