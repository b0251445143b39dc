// What the tests of the loaded driver share: the driver bound from beside the test executable as
// the program binds it, and waits that serve the test thread's events meanwhile.
#pragma once

#include "CanDriver.h"
#include "DriverLoading.h"
#include "LibraryLoading.h"

#include <QTest>

#include <dlfcn.h>

#include <vector>

inline constexpr int BusTimeoutMs = 20000;

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = BusTimeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The driver library bound into DriverBinding, and unloaded when the test ends.
class LoadedDriver {
public:
    LoadedDriver()
    {
        DriverBinding = {};
        DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
        bound = BindDriver(DriverBinding.Handle);
    }
    ~LoadedDriver() { ReleaseDriver(); }

    bool bound = false;
};

// Whether the driver library is still mapped in the process.
inline bool DriverStillLoaded()
{
    void* handle = dlopen(LinuxLibraryName(DriverLibraryName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

inline void SetDriverChannel(const QString& channel)
{
    qputenv("VEILLE_BUS_CHANNEL", channel.toUtf8());
}

// Reads `count` frames through the driver, waiting for them.
inline std::vector<CanMsg> ReadFrames(size_t count)
{
    std::vector<CanMsg> frames;
    WaitFor([&] {
        CanMsg message;
        while (frames.size() < count && DriverBinding.CAN_Read(&message) == 0)
            frames.push_back(message);
        return frames.size() == count;
    });
    return frames;
}
