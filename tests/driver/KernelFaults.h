// Faults of the kernel's calls that the tests cannot provoke otherwise, made in this process on
// purpose for the driver loaded into it: the test executable's own socket, setsockopt, sendto and
// recvmmsg come before the C library's, pass every call on unchanged, and change only the one
// that the armed fault names, or hold the reads that HeldReads holds. A refused bit timing is
// refused by the kernel itself: the request it is sent gives both a bit rate and a quantum, which
// it takes as no timing at all (EINVAL).
#pragma once

enum class KernelFault {
    None,
    NoNetlinkSocket,         // no route netlink socket: EMFILE
    StandardFilterRefused,   // CAN_RAW_FILTER: ENOMEM
    RegistersTimingRefused,  // a bit timing given by its quantum and segments
    EveryTimingRefused,      // any bit timing
    // A socket that never runs dry, as under a flood faster than any reader: once a datagram or
    // frame has come, every recvmmsg fills the whole batch with it, whatever the socket holds.
    EndlessDatagrams,
};

// The fault armed for the object's lifetime.
class WithKernelFault {
public:
    explicit WithKernelFault(KernelFault fault);
    ~WithKernelFault();
    WithKernelFault(const WithKernelFault&) = delete;
    WithKernelFault& operator=(const WithKernelFault&) = delete;
    // Whether the fault has changed a call since it was armed.
    static bool Met();
};

// The driver's thread held before each read of its CAN socket, as a reader that falls behind
// while the kernel goes on, for the object's lifetime: the socket fills meanwhile, and the test
// lets the reads through one at a time.
class HeldReads {
public:
    HeldReads();
    ~HeldReads();  // lets every read through
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;

    // True once a read waits (the thread took up something the socket holds).
    bool AReadWaits();
    // Lets `count` reads through; true once the read after them waits.
    bool LetThrough(int count);
};
