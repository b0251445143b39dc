// The program as a user runs it on an X server, and the means its end-to-end tests share: its
// windows found by caption, xdotool's clicks, a close asked for as a window manager asks, and
// the screen read back.
#pragma once

#include "FindWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

inline constexpr const char* RunningCaption = "Analyse des trames envoy\xe9" "es par le pilote";
inline constexpr int WaitMs = 20000;

inline const QPoint ButtonCentre(368 + 37, 256 + 12);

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

// The program, or another executable given, on `channel`; VEILLE_BUS_EXE is the program's path.
class Program {
public:
    explicit Program(const QString& channel, const QString& executable = VEILLE_BUS_EXE)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VEILLE_BUS_CHANNEL", channel);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(executable, {});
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
