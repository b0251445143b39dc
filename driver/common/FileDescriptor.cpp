#include "FileDescriptor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        UniqueFd old(fd_);
        fd_ = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int UniqueFd::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool WakeUp::Open()
{
    if (!fd_)
        fd_ = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return static_cast<bool>(fd_);
}

void WakeUp::Signal()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_.Get(), &one, sizeof one);
}

void WakeUp::Clear()
{
    uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(fd_.Get(), &count, sizeof count);
}
