// Feeds arbitrary bytes to the log reader, as text lines and as a whole log of any format it
// finds by the content (pcap, EBL). Every frame it hands on must be one a CAN bus can carry; every
// line it takes for a frame must read back the same once written again in either format; every
// line it refuses must say why.
#include "CanLog.h"
#include "FrameSource.h"
#include "LogText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "log reader fault: %s\n", what);
        std::abort();
    }
}

std::string Id(const CanMsg& message)
{
    char text[16];
    std::snprintf(text, sizeof text, (message.MsgType & MsgTypeExtended) ? "%08X" : "%03X", message.Id);
    return text;
}

std::string Timestamp(const LogEntry& entry)
{
    if (!entry.timed)
        return "";
    char text[40];
    std::snprintf(text, sizeof text, "(%lld.%06lld) ", static_cast<long long>(entry.micros / 1000000),
                  static_cast<long long>(entry.micros % 1000000));
    return text;
}

std::string LogFormat(const LogEntry& entry)
{
    const CanMsg& m = entry.message;
    std::string line = Timestamp(entry) + "can0 " + Id(m) + "#";
    if (m.MsgType & MsgTypeRemote)
        return line + "R" + std::to_string(m.Len);
    char byte[4];
    for (int i = 0; i < m.Len; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", m.Data[i]);
        line += byte;
    }
    return line;
}

std::string ScreenFormat(const LogEntry& entry)
{
    const CanMsg& m = entry.message;
    std::string line = Timestamp(entry) + "  can0  " + Id(m) + "   [" + std::to_string(m.Len) + "] ";
    if (m.MsgType & MsgTypeRemote)
        return line + " remote request";
    char byte[4];
    for (int i = 0; i < m.Len; ++i) {
        std::snprintf(byte, sizeof byte, " %02X", m.Data[i]);
        line += byte;
    }
    return line;
}

bool SameFrame(const LogEntry& a, const LogEntry& b)
{
    const CanMsg& x = a.message;
    const CanMsg& y = b.message;
    const bool remote = x.MsgType & MsgTypeRemote;
    return a.timed == b.timed && a.micros == b.micros && x.Id == y.Id && x.MsgType == y.MsgType &&
           x.Len == y.Len && (remote || std::memcmp(x.Data, y.Data, x.Len) == 0);
}

// A frame a CAN bus can carry, as every frame the reader hands on must be.
void CheckFrame(const LogEntry& entry)
{
    const CanMsg& m = entry.message;
    const bool extended = m.MsgType & MsgTypeExtended;
    Require((m.MsgType & ~(MsgTypeExtended | MsgTypeRemote)) == 0, "an unknown message type");
    Require(m.Id <= (extended ? 0x1FFFFFFFu : 0x7FFu), "an identifier too large for its kind");
    Require(m.Len <= 8, "more than eight data bytes");
    Require(!entry.timed || entry.micros >= 0, "a negative timestamp");
}

void CheckLine(std::string_view line)
{
    const ParsedLine parsed = ParseLogLine(line);
    if (parsed.kind == LineKind::Malformed) {
        Require(!parsed.error.empty(), "a refused line without a reason");
        return;
    }
    if (parsed.kind == LineKind::Comment)
        return;
    const LogEntry& entry = parsed.entry;
    CheckFrame(entry);
    for (const std::string& again : {LogFormat(entry), ScreenFormat(entry)}) {
        const ParsedLine reread = ParseLogLine(again);
        Require(reread.kind == LineKind::Frame, "a frame written again is refused");
        Require(SameFrame(entry, reread.entry), "a frame written again reads differently");
    }
}

// The log played through its timeline, looped, at a speed its first byte picks: the times the
// arithmetic gives never run backwards nor go negative, however far apart the timestamps.
void CheckTimes(std::string_view text)
{
    const double speed = text.empty() ? 1.0 : 0.001 * std::pow(1e6, static_cast<uint8_t>(text[0]) / 255.0);
    std::ostringstream errors;
    LogReplay replay(ReaderOf(text, false, errors), speed, true);
    int64_t last = 0;
    for (int n = 0; n < 64; ++n) {
        const std::optional<int64_t> due = replay.NextDue();
        if (!due)
            break;
        Require(*due >= last, "a frame due before the one before it");
        last = *due;
        replay.TakeNext();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        CheckLine(line);

    // Every format the reader finds by the content, binary ones too.
    std::ostringstream errors;
    for (const LogEntry& entry : ReadAll(*ReaderOf(text, false, errors)).entries)
        CheckFrame(entry);
    CheckTimes(text);
    return 0;
}
