#include "EventLoopWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

bool WaitUntil(const std::function<bool()>& done, int boundMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setObjectName(BenchTimerName);
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            met = true;
            loop.quit();
        } else if (elapsed.elapsed() > boundMs) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
    return met;
}

void Pause(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    WaitUntil([&] { return elapsed.elapsed() >= ms; }, ms + 1000);
}

void Fail(const char* why)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
    std::exit(1);
}
