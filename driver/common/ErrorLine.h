// The one line on standard error by which a failing CAN_Init says why, and what the system's
// errors mean to the driver.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

inline void SayOnStandardError(const std::string& line)
{
    std::fprintf(stderr, "libpcan_usb: %s\n", line.c_str());
}

// What the system's error `error` means, in its own words.
inline std::string ErrorText(int error)
{
    return std::strerror(error);
}

// The system has no descriptor, buffer or memory left to give: RESOURCE, not a fault of the bus.
inline bool OutOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
