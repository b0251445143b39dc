// A file system of the test's own, served through /dev/fuse by a thread of the test, that holds
// one file, "held", and can stop answering for a while: as sshfs does once the network has
// dropped, or a hard NFS mount whose server is away. A stat of the file, also through a
// process's /proc/PID/fd link to it, then waits until the hang ends.
#pragma once

#include "FileDescriptor.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HungFileSystem {
public:
    using Clock = std::chrono::steady_clock;

    HungFileSystem()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "hung-fs-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            return;
        mountPoint_ = folder;
        device_ = UniqueFd(open("/dev/fuse", O_RDWR | O_CLOEXEC));
        const std::string options = "fd=" + std::to_string(device_.Get()) + ",rootmode=40000,user_id=0,group_id=0";
        if (!device_ || mount("hung-fs", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return;
        mounted = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~HungFileSystem()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (mounted)
            umount2(mountPoint_.c_str(), MNT_DETACH);
        device_ = UniqueFd();
        if (!mountPoint_.empty())
            rmdir(mountPoint_.c_str());
    }

    std::string File() const { return mountPoint_ + "/held"; }
    // From now on for `time`, no stat is answered.
    void Hang(std::chrono::milliseconds time) { hangsUntil_ = (Clock::now() + time).time_since_epoch().count(); }

    bool mounted = false;

private:
    static constexpr uint64_t Root = FUSE_ROOT_ID;
    static constexpr uint64_t Held = 2;

    bool Hung() const { return Clock::now().time_since_epoch().count() < hangsUntil_; }

    void Serve()
    {
        std::vector<char> request(FUSE_MIN_READ_BUFFER + 128 * 1024);
        std::vector<fuse_in_header> unanswered;
        while (!stop_) {
            if (!Hung()) {
                for (const fuse_in_header& header : unanswered)
                    AnswerAttributes(header);
                unanswered.clear();
            }
            pollfd readable{device_.Get(), POLLIN, 0};
            if (poll(&readable, 1, 20) <= 0)
                continue;
            const ssize_t got = read(device_.Get(), request.data(), request.size());
            if (got < ssize_t(sizeof(fuse_in_header)))
                continue;
            fuse_in_header header;
            std::memcpy(&header, request.data(), sizeof header);
            const char* body = request.data() + sizeof header;
            switch (header.opcode) {
            case FUSE_INIT: {
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_write = 4096;
                Reply(header, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP:
                if (header.nodeid == Root && std::strcmp(body, "held") == 0) {
                    fuse_entry_out out{};
                    out.nodeid = Held;
                    out.attr = Attributes(Held);
                    Reply(header, 0, &out, sizeof out);
                } else {
                    Reply(header, -ENOENT, nullptr, 0);
                }
                break;
            case FUSE_GETATTR:
                if (Hung())
                    unanswered.push_back(header);
                else
                    AnswerAttributes(header);
                break;
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                Reply(header, 0, &out, sizeof out);
                break;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
                Reply(header, 0, nullptr, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            default:
                Reply(header, -ENOSYS, nullptr, 0);
            }
        }
    }

    static fuse_attr Attributes(uint64_t node)
    {
        fuse_attr attributes{};
        attributes.ino = node;
        attributes.mode = node == Root ? S_IFDIR | 0755 : S_IFREG | 0644;
        attributes.nlink = 1;
        return attributes;
    }

    // Never cached: each stat asks again.
    void AnswerAttributes(const fuse_in_header& header)
    {
        fuse_attr_out out{};
        out.attr = Attributes(header.nodeid);
        Reply(header, 0, &out, sizeof out);
    }

    void Reply(const fuse_in_header& header, int error, const void* body, size_t size)
    {
        std::vector<char> reply(sizeof(fuse_out_header) + size);
        const fuse_out_header out{uint32_t(reply.size()), error, header.unique};
        std::memcpy(reply.data(), &out, sizeof out);
        if (size > 0)
            std::memcpy(reply.data() + sizeof out, body, size);
        (void)!write(device_.Get(), reply.data(), reply.size());
    }

    std::string mountPoint_;
    UniqueFd device_;
    std::atomic<int64_t> hangsUntil_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};
