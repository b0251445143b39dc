// Reading CAN logs as the can-utils write them, one frame a line:
//
//   log format (candump -l):      (1502984866.421964) can0 09F11200#00107AFF7FFF7FFC
//                                 (1502984866.421990) can0 123#R2
//   screen format (candump):        can0  09F11200   [8]  00 10 7A FF 7F FF 7F FC
//                                   can0  123   [2]  remote request
//   gateways' RAW format:         00:29:58.627 R 09F11213 00 16 3A FF 7F FF 7F FD
//   message gateways' N2K ASCII:  A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF
//   an iKonvert's lines:          !PDGY,127250,2,3,255,481.734,2C20AAAAAAE=
//   canboat's PLAIN and FAST text: 2022-04-12T15:08:50.875Z,2,130850,4,255,8,00,0c,41,9f,00,ff,ff,0a
//
// A RAW line is read by the driver's own parser (YdRawLine.h); its timestamp is a time of day.
// An N2K ASCII line, a whole message, is read by the driver's own parser (N2kAsciiLine.h) and
// played as the frames the bus carried for it (MessageFrames.h), each at the line's time of day;
// ParseLogLine, which reads one frame a line, leaves it to LogReader. So is an iKonvert's message
// line (IkonvertLine.h), at the gateway's clock; its status and answers ($PDGY,...) are no frames,
// and a line where the capture ran two of its lines together is a malformed line.
// An identifier has three hex digits (11-bit) or eight (29-bit). Data bytes in the log format may
// be separated by dots; `R`, with an optional length, marks a remote frame. The screen format may
// begin with a `(seconds.fraction)` timestamp too (candump -ta or -tz) and may end with candump's
// quoted ASCII rendering, which is ignored. Empty lines and lines that begin with `#` are
// comments. CAN FD and error frames are not played.
//
// A canboat line (CanboatText.h) of up to 8 bytes is one frame, its identifier from its priority,
// PGN, destination and source as the bus carries them (MessageFrames.h); a longer one, and every
// line of a log that says "# format=FAST", is a whole message, played as the frames the bus
// carried for it.
//
// Two kinds of log are binary, known by their first bytes: captures of a SocketCAN interface in
// pcap or pcapng (PcapLog.h), each record a frame at its own time, and Actisense's EBL logs or
// an NGT-1's serial line alone (EblLog.h), each message the gateway received or sent played as
// the frames the bus carried for it, at the time of the header record before it, or else at the
// gateway's clock; a message the gateway sent carries no source, the gateway's own, which the log
// does not hold: it is played from address 0. Their malformed records are reported as lines are,
// by their number ("name:record n: what is wrong").
#pragma once

#include "CanDriver.h"
#include "CanboatText.h"
#include "EblLog.h"
#include "IkonvertLine.h"
#include "MessageFrames.h"
#include "N2kAsciiLine.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class PcapLog;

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

// A log read as it plays, one line or record at a time, in bounded memory: a line longer than
// MaxLineLength is malformed, and so is a timed frame more than MaxGapMicros after the timed frame
// line before it. Each malformed line is reported on `errors` as "name:line: what is wrong" and
// skipped, unless `strict`, where the first one ends the reading; so is a malformed record.
// A capture of another link type than SocketCAN's is said and ends the reading as malformed.
class LogReader {
public:
    static constexpr size_t MaxLineLength = 1024;
    static constexpr int64_t MaxGapMicros = 24LL * 3600 * 1'000'000;  // a day
    static constexpr size_t ReadSize = 64 * 1024;

    enum class Result { Frame, End, Malformed, Unreadable };
    // Asked between reads: once it says so, the log ends there.
    using StopCheck = bool (*)();

    // Reads `fd`, which it closes; `name` names the log in its messages.
    LogReader(int fd, std::string name, bool strict, std::ostream& errors, StopCheck stopped = nullptr);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // The log at `path`; nothing, said on `errors`, when it cannot be opened or is a directory.
    static std::unique_ptr<LogReader> Open(const std::string& path, bool strict, std::ostream& errors,
                                           StopCheck stopped = nullptr);

    // The next frame. Unreadable, said on `errors`, when reading failed.
    Result Next(LogEntry& entry);
    // The log's time from the frame line before the last frame to it when both are timed (0 when
    // time runs backwards, but a time of day more than twelve hours earlier has crossed midnight);
    // nothing for the first frame line or an untimed one.
    std::optional<int64_t> GapMicros() const { return gap_; }
    // Back to the first line, to play the log again; false, said on `errors`, when it cannot be.
    bool Rewind();

private:
    // How a read into buffer_ went: bytes, the end of the log, a read error (in readError_), or the
    // stop asked for.
    enum class Filled { Bytes, End, Failed, Stopped };
    enum class Format { Unknown, Text, Pcap, Ngt1 };

    // The log's format from its first bytes, and its reader made; the result that ends the
    // reading otherwise.
    std::optional<Result> Sniff();
    std::optional<Result> OpenPcap();
    Result NextOfPcap(LogEntry& entry);
    Result NextOfNgt1(LogEntry& entry);
    // The frames of the NGT-1 message just read, the first into `entry`; nothing when it is none
    // of the bus's messages or is skipped.
    std::optional<Result> TakeNgt1Message(LogEntry& entry);
    // The message (or frame, with `oneFrame`) at `at` handed on, the first of its frames into `entry`;
    // nothing when it comes too late after the frame before and is skipped.
    std::optional<Result> HandOn(const N2kMessage& message, const LogEntry& at, bool oneFrame, LogEntry& entry);

    bool ReadLine();
    Filled Fill();
    bool Refuse(const std::string& what);
    // Whether `entry`, the next timed or untimed line's, comes within MaxGapMicros of the one
    // before; gap_ set when it does.
    bool Timely(const LogEntry& entry);
    // The message of a message gateway's line into `message`, its time into `at`; the reason it
    // is none otherwise.
    std::optional<std::string> ReadMessageLine(std::string_view text, const N2kMessage*& message, LogEntry& at,
                                               bool& oneFrame);
    // The next of a message's frames into `entry`, at the message's time.
    void TakePending(LogEntry& entry);

    int fd_;
    std::string name_;
    bool strict_;
    std::ostream& errors_;
    StopCheck stopped_;
    std::array<char, ReadSize> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    int readError_ = 0;
    std::array<char, MaxLineLength> line_;
    size_t lineLength_ = 0;
    bool lineTooLong_ = false;
    bool skipping_ = false;  // the rest of a line too long
    long long number_ = 0;  // of the line, or the record of a binary log
    Format format_ = Format::Unknown;
    std::unique_ptr<PcapLog> pcap_;
    std::optional<EblReader> ngt1_;
    bool eblRecords_ = false;
    bool fastFormat_ = false;  // the log said it holds whole messages only
    std::optional<LogEntry> previous_;  // the last frame line, taken or refused for its gap
    std::optional<int64_t> gap_;
    // A message gateway's line's message and the frames of it not yet handed on.
    N2kAsciiLine n2kAscii_;
    IkonvertMessage ikonvert_;
    CanboatLine canboat_;
    MessageFrames frames_;
    std::span<const CanMsg> pending_;
    LogEntry pendingEntry_;
};
