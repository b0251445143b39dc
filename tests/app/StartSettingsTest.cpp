// Where the channel and the recording come from: the command line, the environment, the user's
// settings file, the system's, then auto; a malformed line said with its file and line, the
// file's other lines still counting.
#include "StartSettings.h"
#include "StandardError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row of the table: each source is a C string where null means absent, so an empty string
// stays distinct from an unset variable or a missing file.
struct SourcesCase {
    const char* name;
    const char* commandLine;  // --channel; null: not given
    const char* environment;  // VEILLE_BUS_CHANNEL; null: unset
    const char* userFile;     // the file's text; null: no file
    const char* systemFile;
    const char* channel;      // chosen
    const char* record;
    // Compared by prefix, so text after the expected message does not fail the case.
    const char* said;         // on standard error, with the file's path in place of %1; null: nothing
};

// Writes the text as veille-bus/veille-bus.conf under the given folder, which is where the user or
// system lookup reads it once XDG_CONFIG_HOME or XDG_CONFIG_DIRS points at that folder.
void WriteFile(const QString& folder, const char* text)
{
    // A null text leaves the folder empty, so that source gives nothing.
    if (text == nullptr)
        return;
    QDir().mkpath(folder + "/veille-bus");
    QFile file(folder + "/veille-bus/veille-bus.conf");
    // In a void helper, a failed ASSERT returns only from WriteFile; the test goes on and reports
    // the failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(StartSettings, EachFromTheFirstSourceThatGivesIt)
{
    const SourcesCase cases[] = {
        {"nothing anywhere", nullptr, nullptr, nullptr, nullptr, "auto", "", nullptr},
        {"the system's file", nullptr, nullptr, nullptr, "channel=slcan:/dev/ttyACM0\nrecord=/var/log/bus.log\n",
         "slcan:/dev/ttyACM0", "/var/log/bus.log", nullptr},
        {"the user's over the system's", nullptr, nullptr, "channel = socketcan:can1\n",
         "channel=slcan:/dev/ttyACM0\nrecord=/var/log/bus.log\n", "socketcan:can1", "/var/log/bus.log", nullptr},
        {"the environment over the files", nullptr, "virtualcan:can0", "channel=socketcan:can1\n",
         "channel=slcan:/dev/ttyACM0\n", "virtualcan:can0", "", nullptr},
        {"the command line over all", "ydraw:tcp://192.168.4.1", "virtualcan:can0", "channel=socketcan:can1\n",
         "channel=slcan:/dev/ttyACM0\n", "ydraw:tcp://192.168.4.1", "", nullptr},
        {"an empty variable gives nothing", nullptr, "", "channel=socketcan:can1\n", nullptr, "socketcan:can1", "",
         nullptr},
        {"comments, blank lines, the last of a key twice", nullptr, nullptr,
         "# Veille_bus\n\n   \n  #channel=socketcan:can9\nchannel=socketcan:can1\nchannel=socketcan:can2\n", nullptr,
         "socketcan:can2", "", nullptr},
        {"a line without =, the others still count", nullptr, nullptr, "record=boat.log\nsocketcan:can1\nchannel=auto\n",
         nullptr, "auto", "boat.log", "Veille_bus: %1:2: 'socketcan:can1' is not key=value"},
        {"an unknown key", nullptr, nullptr, "chanel=socketcan:can1\n", "channel=socketcan:can0\n", "socketcan:can0",
         "", "Veille_bus: %1:1: 'chanel' is no setting: channel= or record="},
        {"a malformed channel leaves the system's", nullptr, nullptr, "record=boat.log\nchannel=can1\n",
         "channel=socketcan:can0\n", "socketcan:can0", "boat.log",
         "Veille_bus: %1:2: channel 'can1' is neither auto nor <plugin>:<interface>"},
        {"an unknown kind of channel", nullptr, nullptr, "channel=pcan:usb1\n", nullptr, "auto", "",
         "Veille_bus: %1:1: channel 'pcan:usb1' names no known kind of channel"},
        {"an empty value", nullptr, nullptr, "record=\n", nullptr, "auto", "", "Veille_bus: %1:1: record= gives no value"},
    };
    // Each case gets fresh temporary folders, so no file from an earlier case is read.
    for (const SourcesCase& c : cases) {
        QTemporaryDir user;
        QTemporaryDir system;
        qputenv("XDG_CONFIG_HOME", user.path().toUtf8());
        qputenv("XDG_CONFIG_DIRS", system.path().toUtf8());
        WriteFile(user.path(), c.userFile);
        WriteFile(system.path(), c.systemFile);
        if (c.environment == nullptr)
            qunsetenv("VEILLE_BUS_CHANNEL");
        else
            qputenv("VEILLE_BUS_CHANNEL", c.environment);
        // The record variable is always unset here, so in these cases only the files can give the
        // recording.
        qunsetenv("VEILLE_BUS_RECORD");
        CommandLine commandLine;
        // fromUtf8 on a null pointer gives a null QString, which stands for an option that was not
        // given.
        commandLine.channel = QString::fromUtf8(c.commandLine);

        // Created before ChosenSettings so that it captures everything the call writes to standard
        // error.
        StandardError standardError;
        const StartSettings chosen = ChosenSettings(commandLine);
        const QString said = standardError.Text();
        EXPECT_EQ(chosen.channel.toStdString(), c.channel) << c.name;
        EXPECT_EQ(chosen.record.toStdString(), c.record) << c.name;
        if (c.said == nullptr) {
            EXPECT_EQ(said.toStdString(), "") << c.name;
        } else {
            // The message names the system's file only when the system's file is the only one
            // present; otherwise it names the user's. In "an unknown key", both files exist and
            // the user's file is named.
            const QString file = (c.systemFile != nullptr && c.userFile == nullptr ? system : user).path() +
                                 "/veille-bus/veille-bus.conf";
            EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.said).arg(file))) << c.name << ": " << said.toStdString();
            // Exactly one line, so each fault is reported once and nothing else is written.
            EXPECT_EQ(said.count('\n'), 1) << c.name;
        }
    }
    // Cleared so the channel set by the last case does not leak into later tests.
    qunsetenv("VEILLE_BUS_CHANNEL");
}

TEST(StartSettings, TheCommandLineAndTheEnvironmentGiveTheRecordingToo)
{
    QTemporaryDir user;
    qputenv("XDG_CONFIG_HOME", user.path().toUtf8());
    // A folder that does not exist, so there is no system file.
    qputenv("XDG_CONFIG_DIRS", user.path().toUtf8() + "/none");
    WriteFile(user.path(), "record=/from/the/file.log\n");
    qputenv("VEILLE_BUS_RECORD", "/from/the/environment.log");
    CommandLine commandLine;
    // With no command-line record, the environment wins over the user's file.
    EXPECT_EQ(ChosenSettings(commandLine).record, "/from/the/environment.log");
    commandLine.record = "/from/the/command/line.log";
    EXPECT_EQ(ChosenSettings(commandLine).record, "/from/the/command/line.log");
    // Cleared so the following tests start without it.
    qunsetenv("VEILLE_BUS_RECORD");
}

}  // namespace
