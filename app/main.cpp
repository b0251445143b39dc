// Veille_bus: one instance at a time, recognised by the caption its window takes once the
// driver is bound. The command line and the settings files choose the channel and the recording
// before anything looks for a display; --help, --version and --list answer without one.
#include "Application.h"
#include "CommandLine.h"
#include "FindWindow.h"
#include "Form1.h"
#include "MessageBox.h"
#include "PluggedAdapters.h"
#include "QtMessageBox.h"
#include "StartSettings.h"
#include "Windows1252.h"

#include <QIcon>

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

namespace {

constexpr const char* RunningCaption = "Analyse des trames envoy\xe9" "es par le pilote";
constexpr const char* UnguardedNotice =
    "sous Wayland, impossible de chercher une instance d\xe9j\xe0 en cours d'ex\xe9" "cution";

// Qt makes the tool a Wayland client wherever it can, and a Wayland window is out of the
// guard's sight: where an X server answers (Xwayland in a Wayland session), the tool runs on it
// instead, unless the user chose a platform.
void RunWhereTheGuardLooks()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && WindowListReachable())
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void PrintPluggedAdapters()
{
    const std::vector<PluggedAdapter> found = FindPluggedAdapters();
    if (found.empty())
        std::fprintf(stderr, "Veille_bus: %s\n", NothingPluggedLine().c_str());
    for (const PluggedAdapter& adapter : found)
        std::printf("%s\t%s\n", adapter.setting.c_str(), adapter.what.c_str());
}

// The question that the command line asks, answered; or nothing when the window is to run.
std::optional<int> AnsweredAtOnce(const CommandLine& commandLine)
{
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("Veille_bus %s\n", VEILLE_BUS_PRODUCT_VERSION);
        return 0;
    case CommandLine::Action::List:
        PrintPluggedAdapters();
        return 0;
    case CommandLine::Action::Run:
        break;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int k = 0; k < argc; ++k)
        arguments.append(QString::fromLocal8Bit(argv[k]));
    CommandLine commandLine;
    if (const QString fault = ReadCommandLine(arguments, commandLine); !fault.isEmpty()) {
        std::fprintf(stderr, "Veille_bus: %s\nTry 'veille-bus --help'.\n", qPrintable(fault));
        return ExitUsage;
    }
    if (const std::optional<int> answered = AnsweredAtOnce(commandLine))
        return *answered;
    HandToDriver(ChosenSettings(commandLine));

    RunWhereTheGuardLooks();
    if (FindWindowA(nullptr, RunningCaption) != nullptr) {
        QApplication boxOnly(argc, argv);
        SetMessageBoxHandler(QtMessageBox);
        MessageBoxA("D\xe9j\xe0 en cours d'ex\xe9" "cution", "Ex\xe9" "cution refus\xe9" "e", MB_OK);
        return 0;
    }

    TApplication application(argc, argv);
    SetMessageBoxHandler(QtMessageBox);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        std::fprintf(stderr, "Veille_bus: %s\n", Utf8FromWindows1252(UnguardedNotice).c_str());
    try {
        // No display name: Qt would append it to the caption the guard looks for.
        QApplication::setApplicationName(QStringLiteral("Veille_bus"));
        QApplication::setApplicationVersion(QStringLiteral(VEILLE_BUS_PRODUCT_VERSION));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.ico")));
        TForm1 window(Form1);
        window.show();
        QApplication::exec();
    } catch (const std::exception& error) {
        TApplication::ShowError(error.what());
    } catch (...) {
        TApplication::ShowError("");
    }
    return 0;
}
