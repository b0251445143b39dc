#include "HelperProcess.h"

#include "EventLoopWait.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The CPUs this process may not use, or its own when it may use them all.
cpu_set_t HelperCpus()
{
    cpu_set_t own;
    CPU_ZERO(&own);
    sched_getaffinity(0, sizeof own, &own);
    cpu_set_t others;
    CPU_ZERO(&others);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (int cpu = 0; cpu < online; ++cpu)
        if (!CPU_ISSET(cpu, &own))
            CPU_SET(cpu, &others);
    return CPU_COUNT(&others) > 0 ? others : own;
}

cpu_set_t OneCpu(int cpu)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    return cpus;
}

void StartOn(Helper& helper, const QString& program, const QStringList& arguments, cpu_set_t cpus)
{
    helper.setChildProcessModifier([cpus] {
        sched_setaffinity(0, sizeof cpus, &cpus);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start(program, arguments);
    if (!helper.waitForStarted())
        Fail(qPrintable("cannot start " + program));
}

}  // namespace

Helper::Helper(const QString& program, const QStringList& arguments)
{
    static const cpu_set_t cpus = HelperCpus();
    StartOn(*this, program, arguments, cpus);
}

Helper::Helper(const QString& program, const QStringList& arguments, int cpu)
{
    StartOn(*this, program, arguments, OneCpu(cpu));
}

Helper::~Helper()
{
    if (state() != NotRunning) {
        terminate();
        if (!waitForFinished(5000))
            kill();
        waitForFinished();
    }
}

bool Helper::WaitEnd(int boundMs)
{
    return WaitUntil([this] { return state() == NotRunning; }, boundMs);
}

bool Helper::Interrupt(int boundMs)
{
    if (state() == NotRunning)
        return true;
    ::kill(pid_t(processId()), SIGINT);
    return WaitEnd(boundMs);
}
