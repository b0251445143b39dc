// The driver's CAN socket in this process, found among the process's descriptors.
#pragma once

#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>

// The receive buffer that the kernel gave the process's CAN socket, in bytes; 0 without one.
inline int DriverSocketReceiveBuffer()
{
    int size = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    while (dirent* entry = descriptors != nullptr ? readdir(descriptors) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        int domain = 0;
        socklen_t length = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_CAN) {
            length = sizeof size;
            getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
        }
    }
    if (descriptors != nullptr)
        closedir(descriptors);
    return size;
}
