// A log's text as the reader takes it, in a memory file of its own; ReadAll reads it whole.
#pragma once

#include "CanLog.h"
#include "ReadLog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string_view>

inline std::unique_ptr<LogReader> ReaderOf(std::string_view text, bool strict, std::ostream& errors,
                                           LogReader::StopCheck stopped = nullptr)
{
    const int fd = memfd_create("log", MFD_CLOEXEC);
    for (size_t written = 0; fd >= 0 && written < text.size();) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count <= 0)
            break;
        written += size_t(count);
    }
    lseek(fd, 0, SEEK_SET);
    return std::make_unique<LogReader>(fd, "boat.log", strict, errors, stopped);
}
