// The channel and the recording that the program hands to its driver (VEILLE_BUS_CHANNEL and
// VEILLE_BUS_RECORD, which the driver reads at each CAN_Init), each from the first source that
// gives it: the command line, the environment, the user's settings file
// ($XDG_CONFIG_HOME/veille-bus/veille-bus.conf), then the system's ($XDG_CONFIG_DIRS, /etc/xdg,
// in their order); the channel auto when none does.
//
// A settings file holds "channel=SETTING" and "record=FILE" lines, blank lines and comment
// lines that begin with '#'; spaces around the key and the value are no part of them, and a
// key given twice counts as its last line says. A malformed line (no '=', another key, an empty
// value, a channel that is no setting) is said on standard error with its file and line, and
// the file's other lines still count.
#pragma once

#include "CommandLine.h"

#include <QString>
#include <QStringList>

inline constexpr const char* SettingsFileName = "veille-bus/veille-bus.conf";

struct StartSettings {
    QString channel;  // empty when not given
    QString record;
};

// The settings files, the user's then the system's, most important first; missing ones too.
QStringList SettingsFiles();

// The settings that the file at `path` gives; none when it does not exist.
StartSettings ReadSettingsFile(const QString& path);

// The settings for the driver from every source, in their order.
StartSettings ChosenSettings(const CommandLine& commandLine);

// The settings put where the driver reads them.
void HandToDriver(const StartSettings& settings);
