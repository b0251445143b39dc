// The program's command line without a display (no DISPLAY, WAYLAND_DISPLAY nor
// QT_QPA_PLATFORM): --help, --version and --list answer on standard output and end with 0, a
// wrong option or setting says what is wrong and ends with the usage code, none opening a window.
#include "FakeSys.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 20000;

struct Ended {
    int code = -1;
    QString out;
    QString err;
};

Ended RunProgram(const QStringList& arguments, const QString& sysRoot = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VEILLE_BUS_CHANNEL"})
        environment.remove(QString::fromLatin1(variable));
    if (!sysRoot.isEmpty())
        environment.insert(QStringLiteral("VEILLE_BUS_SYS_ROOT"), sysRoot);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VEILLE_BUS_EXE), arguments);
    Ended ended;
    if (!program.waitForFinished(WaitMs)) {
        program.kill();
        program.waitForFinished(WaitMs);
        return ended;
    }
    ended.code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ended.out = QString::fromUtf8(program.readAllStandardOutput());
    ended.err = QString::fromUtf8(program.readAllStandardError());
    return ended;
}

bool StartsWith(const QString& text, const char* start)
{
    return text.toStdString().starts_with(start);
}

struct CommandCase {
    QStringList arguments;
    int code;
    const char* out;  // the start of standard output
    const char* err;  // the start of standard error
};

TEST(CommandLine, AnswersOrRefusesWithoutADisplay)
{
    const CommandCase cases[] = {
        {{"--help"}, 0, "Usage: veille-bus [--channel SETTING] [--record FILE]\n", ""},
        {{"-h"}, 0, "Usage: veille-bus", ""},
        {{"--version"}, 0, "Veille_bus " VEILLE_BUS_PRODUCT_VERSION "\n", ""},
        {{"--bogus"}, 64, "", "Veille_bus: Unknown option 'bogus'.\nTry 'veille-bus --help'.\n"},
        {{"can0"}, 64, "", "Veille_bus: unexpected argument 'can0'\n"},
        {{"--channel"}, 64, "", "Veille_bus: Missing value after '--channel'.\n"},
        {{"--channel", "can0"}, 64, "", "Veille_bus: --channel 'can0' is neither auto nor <plugin>:<interface>\n"},
        {{"--channel=pcan:usb0"}, 64, "", "Veille_bus: --channel 'pcan:usb0' names no known kind of channel: socketcan,"},
        {{"--record="}, 64, "", "Veille_bus: --record names no file\n"},
        // A wrong option is refused even beside a question.
        {{"--list", "--bogus"}, 64, "", "Veille_bus: Unknown option 'bogus'."},
    };
    for (const CommandCase& c : cases) {
        const Ended ended = RunProgram(c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(ended.code, c.code) << name << ": " << ended.err.toStdString();
        EXPECT_TRUE(StartsWith(ended.out, c.out)) << name << ": " << ended.out.toStdString();
        EXPECT_TRUE(StartsWith(ended.err, c.err)) << name << ": " << ended.err.toStdString();
        if (*c.out == '\0')
            EXPECT_TRUE(ended.out.isEmpty()) << name;
    }
}

TEST(CommandLine, ListsWhatIsPluggedInOneReadySettingALine)
{
    FakeSys sys;
    sys.AddCan("can0", true, "gs_usb");
    sys.AddCan("can1", false);
    sys.AddUsbSerial("ttyUSB0", "0403", "d9aa", "NGT-1");
    sys.AddUsbSerial("ttyACM0", "ad50", "60c4", "CANable");
    const Ended ended = RunProgram({"--list"}, QString::fromStdString(sys.Root()));
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(ended.out.toStdString(),
              "socketcan:can0\tSocketCAN interface, up, driver gs_usb\n"
              "slcan:/dev/ttyACM0\tCANable or CANtact, slcan firmware, USB ad50:60c4 \"CANable\"\n"
              "actisense:/dev/ttyUSB0\tActisense NGT-1, USB 0403:d9aa \"NGT-1\"\n");
    EXPECT_TRUE(ended.err.isEmpty()) << ended.err.toStdString();
}

TEST(CommandLine, ListsNothingAndSaysWhatWasLookedFor)
{
    FakeSys sys;
    const Ended ended = RunProgram({"--list"}, QString::fromStdString(sys.Root()));
    EXPECT_EQ(ended.code, 0);
    EXPECT_TRUE(ended.out.isEmpty()) << ended.out.toStdString();
    EXPECT_TRUE(ended.err.startsWith(QLatin1String("Veille_bus: auto: no adapter found: no SocketCAN interface is up")))
        << ended.err.toStdString();
}

}  // namespace
