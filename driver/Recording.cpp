#include "Recording.h"

#include "CandumpLine.h"
#include "ErrorLine.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

namespace {

constexpr int RecordFlags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC;
// Links followed one after the other, as the kernel's own limit for a path.
constexpr int MaxRecordLinks = 40;

// The folder that holds the last name of `path`.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why `path` cannot be opened to be written, and what mends it, after what the system said.
std::string RecordFileRefusal(const std::string& path, int error)
{
    std::string mend;
    switch (error) {
    case ENOENT: {
        // A folder that exists yet takes no new file is the file system's own (/proc, /sys).
        struct stat folderKind{};
        mend = stat(FolderOf(path).c_str(), &folderKind) == 0 && S_ISDIR(folderKind.st_mode)
                   ? "its file system takes no new files: name a file on another"
                   : "its folder does not exist";
        break;
    }
    case EACCES:
    case EPERM:
    case EROFS:
        mend = "name a file that this user may write";
        break;
    case EISDIR:
        mend = "that is a folder: name a file in it";
        break;
    case ENXIO:
        mend = "that is a pipe that nobody reads: start its reader first";
        break;
    default:
        mend = "name another file";
        break;
    }
    return "cannot be opened to be written (" + ErrorText(error) + "), so nothing is recorded: " + mend;
}

// `file` when it is one that lines may be appended to: a disk's or partition's own device would
// take them over what it holds.
UniqueFd CheckedKind(UniqueFd file, std::string& refused)
{
    struct stat kind{};
    if (fstat(file.Get(), &kind) != 0 || S_ISBLK(kind.st_mode)) {
        refused = "is a disk's device, not a file, so nothing is recorded: name a file, a pipe or a terminal";
        return {};
    }
    return file;
}

// `path` opened to be appended to, created when missing, or why not. A link at its end is
// followed only when it is this user's own or that of the folder's owner, as the kernel's
// protected_symlinks does in sticky folders alone: another user's link planted in a folder we
// share would aim our lines at any file of ours. Each link is read through a descriptor of its
// own, so that the link checked is the one followed.
UniqueFd OpenToAppend(std::string path, std::string& refused)
{
    for (int links = 0;; ++links) {
        UniqueFd file(open(path.c_str(), RecordFlags | O_NOFOLLOW, 0666));
        if (!file && errno == ELOOP && links < MaxRecordLinks) {
            const size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            UniqueFd folder(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            UniqueFd link(folder ? openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
            struct stat folderKind{};
            struct stat linkKind{};
            if (!link || fstat(folder.Get(), &folderKind) != 0 ||
                fstatat(link.Get(), "", &linkKind, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
                refused = RecordFileRefusal(path, errno);
                return {};
            }
            if (!S_ISLNK(linkKind.st_mode))
                continue;  // replaced by a file meanwhile: opened as it is now
            if (linkKind.st_uid != geteuid() && linkKind.st_uid != folderKind.st_uid) {
                refused = "is a link of another user's (uid " + std::to_string(linkKind.st_uid) +
                          ") in a folder not theirs, which is not followed, so nothing is recorded: name the file "
                          "itself or a link of this user's own";
                return {};
            }
            // The kernel's own links (/dev/stdout's /proc/self/fd/1) name an open file, which their
            // text need not: opened as the kernel resolves them.
            struct statfs system{};
            if (fstatfs(folder.Get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
                file = UniqueFd(openat(folder.Get(), name.c_str(), RecordFlags, 0666));
                if (!file) {
                    refused = RecordFileRefusal(path, errno);
                    return {};
                }
                return CheckedKind(std::move(file), refused);
            }
            char target[PATH_MAX];
            const ssize_t length = readlinkat(link.Get(), "", target, sizeof target);
            if (length <= 0 || size_t(length) >= sizeof target) {
                refused = RecordFileRefusal(path, length < 0 ? errno : ENAMETOOLONG);
                return {};
            }
            const std::string_view to(target, size_t(length));
            path = to.front() == '/' || slash == std::string::npos ? std::string(to)
                                                                    : path.substr(0, slash + 1) + std::string(to);
            continue;
        }
        if (!file) {
            refused = RecordFileRefusal(path, errno);
            return {};
        }
        return CheckedKind(std::move(file), refused);
    }
}

}  // namespace

std::string RecordedInterface(std::string_view plugin, std::string_view interface)
{
    if (plugin == "socketcan")
        return std::string(interface.substr(0, MaxCandumpInterfaceLength));
    // A socketcand server names the remote bus, unless it was found by its beacon.
    if (plugin == "virtualcan" || (plugin == "socketcand" && interface.starts_with("tcp://"))) {
        const size_t slash = interface.rfind('/');
        const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
        return std::string(interface.substr(name, MaxCandumpInterfaceLength));
    }
    if (plugin == "slcan")
        return "slcan0";
    return std::string(plugin.substr(0, MaxCandumpInterfaceLength));
}

bool Recording::StartAsAsked(std::string_view interface, std::string& unrecorded)
{
    const char* path = std::getenv(RecordVariable);
    if (path == nullptr || *path == '\0')
        return false;
    const std::string said = std::string(RecordVariable) + ": '" + path + "' ";
    // Not blocking: a pipe that is not read keeps the writer waiting in poll, which CAN_Close
    // bounds, never in write.
    std::string refused;
    UniqueFd file = OpenToAppend(path, refused);
    if (!file) {
        unrecorded = said + refused + ", or unset " + RecordVariable;
        return false;
    }
    if (!stopAsked_.Open()) {
        unrecorded = said + "is not recorded: the system gives no event descriptor for its writer";
        return false;
    }
    stopAsked_.Clear();
    buffer_.reset(new (std::nothrow) char[RecordingBufferSize]);
    if (!buffer_) {
        unrecorded = said + "is not recorded: the system gives no memory for its buffer";
        return false;
    }
    const std::string_view name = interface.substr(0, sizeof interface_);
    std::copy(name.begin(), name.end(), interface_);
    interfaceLength_ = name.size();
    file_ = std::move(file);
    first_ = 0;
    count_ = 0;
    lostLines_ = 0;
    stopping_ = false;
    wakeAsked_ = false;
    recording_ = true;
    try {
        writer_ = std::thread([this] { WriteOut(); });
    } catch (const std::system_error&) {
        recording_ = false;
        file_ = UniqueFd();
        buffer_.reset();
        unrecorded = said + "is not recorded: the system gives no thread";
        return false;
    }
    return true;
}

void Recording::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!writer_.joinable())
            return;
        recording_ = false;
        stopping_ = true;
    }
    wake_.notify_one();
    stopAsked_.Signal();  // for a writer waiting on a pipe that takes nothing
    writer_.join();
    file_ = UniqueFd();
    buffer_.reset();
}

void Recording::Record(const CanMsg& message)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const CandumpLineText line =
        CandumpLine({uint64_t(now.tv_sec), uint32_t(now.tv_nsec / 1000), message}, {interface_, interfaceLength_});
    std::lock_guard lock(mutex_);
    if (!recording_)
        return;
    if ((lostLines_ > 0 && !AppendLostComment(line.View().size())) || !Append(line.View())) {
        ++lostLines_;
        return;
    }
    if (count_ >= RecordingBufferSize / 2 && !wakeAsked_) {
        wakeAsked_ = true;
        wake_.notify_one();
    }
}

void Recording::WriteOut()
{
    pthread_setname_np(pthread_self(), "pcan_usb_record");
    // A pipe whose reader left refuses lines (EPIPE) rather than end the host program: the
    // signal that writing to it raises goes to this thread, which holds it blocked.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    using Clock = std::chrono::steady_clock;
    Clock::time_point synced = Clock::now();
    bool unsynced = false;
    Written written = Written::All;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (written == Written::Later) {
            // A pipe read slowly: written again as soon as it takes more, the buffer's filling
            // waking no one meanwhile.
            lock.unlock();
            pollfd ready[] = {{file_.Get(), POLLOUT, 0}, {stopAsked_.Fd(), POLLIN, 0}};
            poll(ready, 2, int(RecordingWriteInterval.count()));
            lock.lock();
        } else {
            // A disk that refused (full) is tried again at the writer's pace, not at the bus's.
            wake_.wait_for(lock, RecordingWriteInterval,
                           [this, written] { return stopping_ || (wakeAsked_ && written == Written::All); });
        }
        if (count_ == 0 && lostLines_ > 0)
            AppendLostComment(0);
        const size_t held = count_;
        written = WriteHeld(lock);
        if (written == Written::All)
            wakeAsked_ = false;
        unsynced = unsynced || count_ != held;
        if (unsynced && Clock::now() - synced >= RecordingSyncInterval) {
            lock.unlock();
            fdatasync(file_.Get());  // refused by a pipe, which holds nothing to lose
            lock.lock();
            synced = Clock::now();
            unsynced = false;
        }
    }
    // The last of it; a pipe that takes nothing more is waited for a bounded time, a refusing
    // disk not at all.
    const Clock::time_point giveUp = Clock::now() + RecordingLastWriteBound;
    while (true) {
        if (count_ == 0 && lostLines_ > 0)
            AppendLostComment(0);
        const Clock::time_point now = Clock::now();
        if (WriteHeld(lock) != Written::Later || now >= giveUp)
            break;
        lock.unlock();
        pollfd writable{file_.Get(), POLLOUT, 0};
        poll(&writable, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - now).count()) + 1);
        lock.lock();
    }
    lock.unlock();
    fdatasync(file_.Get());
}

Recording::Written Recording::WriteHeld(std::unique_lock<std::mutex>& lock)
{
    while (count_ > 0) {
        // Lines are only added beyond what is held, so the part written stays as it is unlocked.
        const char* from = buffer_.get() + first_;
        const size_t length = std::min(count_, RecordingBufferSize - first_);
        lock.unlock();
        const ssize_t written = write(file_.Get(), from, length);
        const int error = errno;
        lock.lock();
        if (written < 0 && error == EINTR)
            continue;
        if (written < 0 && error == EAGAIN)
            return Written::Later;
        if (written <= 0)
            return Written::Refused;
        first_ = (first_ + size_t(written)) % RecordingBufferSize;
        count_ -= size_t(written);
    }
    return Written::All;
}

bool Recording::Append(std::string_view text)
{
    if (RecordingBufferSize - count_ < text.size())
        return false;
    const size_t end = (first_ + count_) % RecordingBufferSize;
    const size_t before = std::min(text.size(), RecordingBufferSize - end);
    std::memcpy(buffer_.get() + end, text.data(), before);
    std::memcpy(buffer_.get(), text.data() + before, text.size() - before);
    count_ += text.size();
    return true;
}

bool Recording::AppendLostComment(size_t following)
{
    char comment[48];
    const int length = std::snprintf(comment, sizeof comment, "# %llu %s not written\n",
                                     static_cast<unsigned long long>(lostLines_), lostLines_ == 1 ? "line" : "lines");
    if (RecordingBufferSize - count_ < size_t(length) + following)
        return false;
    Append({comment, size_t(length)});
    lostLines_ = 0;
    return true;
}
