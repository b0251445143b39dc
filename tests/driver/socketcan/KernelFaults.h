// Faults of the kernel's calls that the tests cannot provoke otherwise, made in this process on
// purpose for the driver loaded into it: the test executable's own socket, setsockopt and sendto
// come before the C library's, pass every call on unchanged, and change only the one that the
// armed fault names. A refused bit timing is refused by the kernel itself: the request it is sent
// gives both a bit rate and a quantum, which it takes as no timing at all (EINVAL).
#pragma once

enum class KernelFault {
    None,
    NoNetlinkSocket,         // no route netlink socket: EMFILE
    StandardFilterRefused,   // CAN_RAW_FILTER: ENOMEM
    RegistersTimingRefused,  // a bit timing given by its quantum and segments
    EveryTimingRefused,      // any bit timing
};

// The fault armed for the object's lifetime.
class WithKernelFault {
public:
    explicit WithKernelFault(KernelFault fault);
    ~WithKernelFault();
    WithKernelFault(const WithKernelFault&) = delete;
    WithKernelFault& operator=(const WithKernelFault&) = delete;
};
