// File descriptors that the driver's threads own and wait on.
#pragma once

// A file descriptor closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release();

private:
    int fd_ = -1;
};

// What wakes a thread that waits in poll: readable from Signal until Clear.
class WakeUp {
public:
    bool Open();
    int Fd() const { return fd_.Get(); }
    void Signal();
    void Clear();

private:
    UniqueFd fd_;
};
