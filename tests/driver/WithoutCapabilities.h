// The calling thread without some capabilities in its effective set, as a process of an ordinary
// user, for the object's lifetime: the system checks opens and ioctls with that thread's rights.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

class WithoutCapabilities {
public:
    explicit WithoutCapabilities(std::initializer_list<int> capabilities)
    {
        lowered = syscall(SYS_capget, &header_, saved_) == 0;
        __user_cap_data_struct changed[2] = {saved_[0], saved_[1]};
        for (const int capability : capabilities)
            changed[capability / 32].effective &= ~(1u << (capability % 32));
        lowered = lowered && syscall(SYS_capset, &header_, changed) == 0;
    }
    ~WithoutCapabilities()
    {
        if (lowered)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

    bool lowered = false;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};
