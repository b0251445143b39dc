// For arm64 programs run under qemu-user (make test-arm64), preloaded: Debian 12's qemu-user
// refuses the clone() by which Qt's QProcess starts a program (a vfork that asks for a pidfd),
// so that no test could start one. This clone() does that one call as a fork, then asks the
// kernel for the child's pidfd where the caller expects it; every other clone() goes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

typedef int (*CloneFn)(int (*)(void*), void*, int, void*, ...);

int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list more;
    va_start(more, argument);
    int* parentTid = va_arg(more, int*);
    void* tls = va_arg(more, void*);
    int* childTid = va_arg(more, int*);
    va_end(more);

    if ((flags & CLONE_VFORK) && (flags & CLONE_PIDFD)) {
        const pid_t child = fork();
        if (child == 0)
            _exit(function(argument));
        if (child > 0) {
            const int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
            if (pidfd < 0) {
                kill(child, SIGKILL);
                waitpid(child, NULL, 0);
                return -1;
            }
            *parentTid = pidfd;
        }
        return child;
    }
    static CloneFn next;
    if (!next)
        next = (CloneFn)dlsym(RTLD_NEXT, "clone");
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
