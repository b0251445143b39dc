// A whole log read as the simulator reads it: its frames, and how the reading ended.
#pragma once

#include "CanLog.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct ReadLog {
    std::vector<LogEntry> entries;
    LogReader::Result end;
};

inline ReadLog ReadAll(LogReader& reader)
{
    ReadLog log;
    LogEntry entry;
    while ((log.end = reader.Next(entry)) == LogReader::Result::Frame)
        log.entries.push_back(entry);
    return log;
}

// The log at `path`; Unreadable, said on `errors`, when it cannot be opened.
inline ReadLog ReadLogFile(const std::string& path, bool strict, std::ostream& errors)
{
    const std::unique_ptr<LogReader> reader = LogReader::Open(path, strict, errors);
    return reader ? ReadAll(*reader) : ReadLog{{}, LogReader::Result::Unreadable};
}
