// The driver's CAN socket and thread in this process, found among its descriptors and tasks.
#pragma once

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>

// The receive buffer that the kernel gave the process's socket that `which(fd)` picks, in bytes;
// 0 without one.
template <typename Which>
int ReceiveBufferOfSocket(Which which)
{
    int size = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    while (dirent* entry = descriptors != nullptr ? readdir(descriptors) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        if (which(fd)) {
            socklen_t length = sizeof size;
            getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
        }
    }
    if (descriptors != nullptr)
        closedir(descriptors);
    return size;
}

// That of the process's CAN socket.
inline int DriverSocketReceiveBuffer()
{
    return ReceiveBufferOfSocket([](int fd) {
        int domain = 0;
        socklen_t length = sizeof domain;
        return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_CAN;
    });
}

// The CPU time of the driver's thread (named pcan_usb) in clock ticks; -1 when it runs no more.
inline long DriverThreadTicks()
{
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "pcan_usb" ||
            !stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        return fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
    }
    return -1;
}
