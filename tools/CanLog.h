// Reading CAN logs as the can-utils write them, one frame a line:
//
//   log format (candump -l):      (1502984866.421964) can0 09F11200#00107AFF7FFF7FFC
//                                 (1502984866.421990) can0 123#R2
//   screen format (candump):        can0  09F11200   [8]  00 10 7A FF 7F FF 7F FC
//                                   can0  123   [2]  remote request
//   gateways' RAW format:         00:29:58.627 R 09F11213 00 16 3A FF 7F FF 7F FD
//
// A RAW line is read by the driver's own parser (YdRawLine.h); its timestamp is a time of day.
// An identifier has three hex digits (11-bit) or eight (29-bit). Data bytes in the log format may
// be separated by dots; `R`, with an optional length, marks a remote frame. The screen format may
// begin with a `(seconds.fraction)` timestamp too (candump -ta or -tz) and may end with candump's
// quoted ASCII rendering, which is ignored. Empty lines and lines that begin with `#` are
// comments. CAN FD and error frames are not played.
#pragma once

#include "CanDriver.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct LogEntry {
    bool timed = false;   // the line carried a timestamp
    bool timeOfDay = false;  // that timestamp is a time of day, which starts again at midnight
    int64_t micros = 0;   // that timestamp, in microseconds
    CanMsg message{};     // MsgTypeStandard or MsgTypeExtended, plus MsgTypeRemote
};

enum class LineKind { Frame, Comment, Malformed };

struct ParsedLine {
    LineKind kind = LineKind::Comment;
    LogEntry entry;      // for a frame
    std::string error;   // for a malformed line: what is wrong with it
};

ParsedLine ParseLogLine(std::string_view line);

enum class LoadResult { Loaded, Malformed, Unreadable };

// Reads every line of `in` into `entries`. Each malformed line is reported on `errors` as
// "name:line: what is wrong" and skipped, unless `strict`, where the first one ends the reading
// with LoadResult::Malformed.
LoadResult LoadLog(std::istream& in, std::string_view name, bool strict, std::vector<LogEntry>& entries,
                   std::ostream& errors);

// The same from a file; a file that cannot be opened or read is reported and gives Unreadable.
LoadResult LoadLogFile(const std::string& path, bool strict, std::vector<LogEntry>& entries,
                       std::ostream& errors);
