// Other programs around a serial device, as the driver meets them: one that has it open plainly
// (as a terminal program or pyserial opens it), and the UUCP lock files that serial programs
// leave in /run/lock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

// sleep, its standard input `device` (opened before it runs), stopped by its pid at the end.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& device = "/dev/null")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, device.c_str(), O_RDWR | O_NOCTTY, 0);
        char sleep[] = "sleep";
        char time[] = "60";
        char* arguments[] = {sleep, time, nullptr};
        if (posix_spawnp(&pid, "sleep", &actions, nullptr, arguments, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawnp returns once sleep runs, its standard input open, where it starts the child
        // with vfork; where it forks (under qemu-user) the child may not have opened it yet.
        WaitForStandardInput(device);
    }
    ~OtherProgram() { Stop(); }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t pid = -1;

private:
    void WaitForStandardInput(const std::string& device) const
    {
        char expected[PATH_MAX];
        if (pid <= 0 || realpath(device.c_str(), expected) == nullptr)
            return;
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
        char named[PATH_MAX];
        for (int tries = 0; tries < 500; ++tries) {
            const ssize_t length = readlink(link.c_str(), named, sizeof named - 1);
            if (length > 0 && std::string(named, size_t(length)) == expected)
                return;
            usleep(10000);
        }
    }
};

// A process id that no process has: that of a program that has ended.
inline pid_t EndedProcess()
{
    OtherProgram ended;
    ended.Stop();
    return ended.pid;
}

// The UUCP lock file of `device` in /run/lock: LCK.. and the name of the device, the pid of the
// program that holds it as ten characters of text.
struct LockFile {
    explicit LockFile(const std::string& device) : path("/run/lock/LCK.." + device.substr(device.rfind('/') + 1)) {}
    ~LockFile() { unlink(path.c_str()); }

    // Whether the tests may write one: users may write in /run/lock on Debian, not everywhere.
    static bool Writable() { return access("/run/lock", W_OK) == 0; }
    void Write(pid_t pid) const { std::ofstream(path) << TextOf(pid); }
    bool Exists() const { return access(path.c_str(), F_OK) == 0; }
    // The text it holds; empty when there is none.
    std::string Text() const
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static std::string TextOf(pid_t pid)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", int(pid));
        return text;
    }

    std::string path;
};
