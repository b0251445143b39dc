// The calling thread without CAP_NET_ADMIN in its effective capabilities, as a process of a
// user that may not configure network interfaces, for the object's lifetime. The driver asks
// netlink on the thread that calls CAN_Init, with that thread's rights; threads started
// meanwhile keep the lowered set.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class WithoutNetAdmin {
public:
    WithoutNetAdmin()
    {
        lowered = syscall(SYS_capget, &header_, saved_) == 0;
        __user_cap_data_struct changed[2] = {saved_[0], saved_[1]};
        changed[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        lowered = lowered && syscall(SYS_capset, &header_, changed) == 0;
    }
    ~WithoutNetAdmin()
    {
        if (lowered)
            syscall(SYS_capset, &header_, saved_);
    }

    bool lowered = false;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};
