// The program as a user starts it, on the X display of the test: its captions, its windows found
// and answered the way the guard and a user see them, xdotool's clicks, the screen read back, and
// the processes the tests start.
#pragma once

#include "FindWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QtTest>

#include <X11/Xlib.h>

inline constexpr const char* RunningCaption = "Analyse des trames envoy\xe9" "es par le pilote";
inline constexpr const char* RefusedCaption = "Ex\xe9" "cution refus\xe9" "e";
inline constexpr int WaitMs = 20000;

inline const QPoint ButtonCentre(368 + 37, 256 + 12);

inline QString FreeLoopbackChannel()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
}

inline unsigned long FindCaption(const char* caption)
{
    return reinterpret_cast<unsigned long>(FindWindowA(nullptr, caption));
}

inline void Xdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    QVERIFY(xdotool.waitForFinished(WaitMs));
    QCOMPARE(xdotool.exitCode(), 0);
}

inline void Click(unsigned long window, QPoint at)
{
    Xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()),
             QString::number(at.y()), "click", "1"});
}

// Whether a window is mapped on the screen: a window found by its caption may not be yet, and
// only a mapped one takes the keyboard's focus.
inline bool Mapped(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes{};
    const bool mapped = XGetWindowAttributes(display, window, &attributes) != 0
        && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return mapped;
}

// Answers a message box from the keyboard, as a user does: its default button is OK.
inline void PressReturn(unsigned long window)
{
    QTRY_VERIFY_WITH_TIMEOUT(Mapped(window), WaitMs);
    Xdotool({"windowfocus", QString::number(window)});
    Xdotool({"key", "Return"});
}

// Closing a window the way a window manager asks for it.
inline void RequestClose(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// The window as the screen shows it, or only `area` of it.
inline QImage Screenshot(unsigned long window, const QRect& area = QRect(0, 0, -1, -1))
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(window, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The heading display's area in the window.
inline const QRect DisplayArea(558, 254, 180, 99);

// The glyph index that a cell of the display shows, or -1 when it is no glyph of the strip.
inline int GlyphShown(const QImage& screen, int cell)
{
    static const QImage strip = QImage(QStringLiteral(":/DIGITS")).convertToFormat(QImage::Format_RGB32);
    const QImage shown = screen.copy(DisplayArea.x() + cell * 60, DisplayArea.y(), 60, 99);
    for (int k = 0; k < 12; ++k) {
        if (shown == strip.copy(0, k * 99, 60, 99))
            return k;
    }
    return -1;
}

// The value on the display, read from its three cells; -1 while they show no number.
inline int DisplayedValue(const QImage& screen)
{
    int value = 0;
    bool digitSeen = false;
    for (int cell = 0; cell < 3; ++cell) {
        const int k = GlyphShown(screen, cell);
        if (k < 0 || k == 0 || (k == 1 && digitSeen))
            return -1;
        if (k >= 2) {
            value = value * 10 + (11 - k);
            digitSeen = true;
        }
    }
    return digitSeen ? value : -1;
}

// The test's own environment with the program's channel; on Qt's xcb platform unless the
// caller changes it.
inline QProcessEnvironment ProgramEnvironment(const QString& channel)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEILLE_BUS_CHANNEL", channel);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    return environment;
}

// The build's own program, or the one that `variable` names: an unpacked package's.
inline QString ProgramUnderTest(const char* variable, const char* built)
{
    return qEnvironmentVariable(variable, QString::fromLocal8Bit(built));
}

// A program the test started, killed by its process id if still running at the end.
class Program {
public:
    explicit Program(const QString& channel,
                     const QString& executable = ProgramUnderTest("VEILLE_BUS_UNDER_TEST", VEILLE_BUS_EXE))
        : Program(ProgramEnvironment(channel), QProcess::ForwardedChannels, executable)
    {
    }
    Program(const QProcessEnvironment& environment, QProcess::ProcessChannelMode channels,
            const QString& executable = ProgramUnderTest("VEILLE_BUS_UNDER_TEST", VEILLE_BUS_EXE),
            const QStringList& arguments = {})
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(channels);
        process.start(executable, arguments);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(WaitMs);
        }
    }
    bool EndsWithZero(int waitMs = WaitMs)
    {
        return process.waitForFinished(waitMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    QProcess process;
};
