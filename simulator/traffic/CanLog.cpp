#include "CanLog.h"

#include "HexDigit.h"
#include "PcapLog.h"
#include "YdRawLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace {

constexpr int MaxDataBytes = 8;
constexpr uint32_t LargestStandardId = 0x7FF;
constexpr uint32_t LargestExtendedId = 0x1FFFFFFF;
constexpr size_t StandardIdDigits = 3;
constexpr size_t ExtendedIdDigits = 8;
constexpr size_t MaxSecondsDigits = 12;
constexpr size_t MaxFractionDigits = 9;
constexpr size_t MicrosDigits = 6;
// Enough of an offending piece of text to recognise it.
constexpr size_t QuotedLength = 24;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text between quotes, shortened, with unprintable bytes shown as '?'.
std::string Quoted(std::string_view text)
{
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < QuotedLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        quoted += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > QuotedLength)
        quoted += "...";
    return quoted + "'";
}

std::string_view TrimLeft(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    return text.substr(i);
}

// Takes the next run of non-blank characters off the front of `text`.
std::string_view NextToken(std::string_view& text)
{
    text = TrimLeft(text);
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end]))
        ++end;
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// The outcome of reading one field: empty `error` when it went well.
struct Reading {
    std::string error;
    bool ok() const { return error.empty(); }
};

Reading Fault(std::string what) { return Reading{std::move(what)}; }

// "(seconds.fraction)" into microseconds; the fraction's digits beyond the sixth are dropped.
Reading ReadTimestamp(std::string_view token, int64_t& micros)
{
    const std::string wrong = "timestamp " + Quoted(token) + " is not (seconds.fraction)";
    if (token.size() < 2 || token.front() != '(' || token.back() != ')')
        return Fault(wrong);
    const std::string_view inside = token.substr(1, token.size() - 2);
    const size_t dot = inside.find('.');
    if (dot == std::string_view::npos)
        return Fault(wrong);
    const std::string_view seconds = inside.substr(0, dot);
    const std::string_view fraction = inside.substr(dot + 1);
    if (seconds.empty() || fraction.empty())
        return Fault(wrong);
    for (char c : seconds)
        if (!IsDigit(c))
            return Fault(wrong);
    for (char c : fraction)
        if (!IsDigit(c))
            return Fault(wrong);
    if (seconds.size() > MaxSecondsDigits || fraction.size() > MaxFractionDigits)
        return Fault("timestamp " + Quoted(token) + " has too many digits");

    int64_t value = 0;
    for (char c : seconds)
        value = value * 10 + (c - '0');
    for (size_t i = 0; i < MicrosDigits; ++i)
        value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    micros = value;
    return {};
}

// Three hex digits for an 11-bit identifier, eight for a 29-bit one.
Reading ReadId(std::string_view text, CanMsg& message)
{
    if (text.empty())
        return Fault("the identifier is missing");
    uint32_t id = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return Fault("identifier " + Quoted(text) + " is not hexadecimal");
        if (text.size() <= ExtendedIdDigits)
            id = id << 4 | static_cast<uint32_t>(digit);
    }
    if (text.size() == StandardIdDigits) {
        if (id > LargestStandardId)
            return Fault("identifier " + Quoted(text) + " is above 7FF, the largest 11-bit identifier");
        message.MsgType = MsgTypeStandard;
    } else if (text.size() == ExtendedIdDigits) {
        if (id > LargestExtendedId)
            return Fault("identifier " + Quoted(text) +
                         " is above 1FFFFFFF, the largest 29-bit identifier (error frames are not played)");
        message.MsgType = MsgTypeExtended;
    } else {
        return Fault("identifier " + Quoted(text) + " has " + std::to_string(text.size()) +
                     " hex digits, not 3 (11-bit) or 8 (29-bit)");
    }
    message.Id = id;
    return {};
}

// The part after '#' in the log format: hex byte pairs, optionally dot-separated, or R and an
// optional length for a remote frame.
Reading ReadLogData(std::string_view text, CanMsg& message)
{
    if (!text.empty() && text.front() == '#')
        return Fault("'##' marks a CAN FD frame, which is not played");
    if (!text.empty() && text.front() == 'R') {
        message.MsgType |= MsgTypeRemote;
        message.Len = 0;
        if (text.size() == 1)
            return {};
        if (text.size() == 2 && text[1] >= '0' && text[1] <= '8') {
            message.Len = static_cast<uint8_t>(text[1] - '0');
            return {};
        }
        return Fault("remote frame " + Quoted(text) + " is not R or R0 to R8");
    }
    int count = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '.' && count > 0 && i + 1 < text.size()) {
            ++i;
            continue;
        }
        const int high = HexDigitValue(text[i]);
        if (high < 0)
            return Fault("data " + Quoted(text) + " has " + Quoted(text.substr(i, 1)) +
                         " where a hex digit belongs");
        if (i + 1 >= text.size())
            return Fault("data " + Quoted(text) + " ends with half a byte");
        if (HexDigitValue(text[i + 1]) < 0)
            return Fault("data " + Quoted(text) + " has " + Quoted(text.substr(i + 1, 1)) +
                         " where a hex digit belongs");
        if (count == MaxDataBytes)
            return Fault("data " + Quoted(text) + " has more than 8 bytes");
        message.Data[count++] = static_cast<uint8_t>(high << 4 | HexDigitValue(text[i + 1]));
        i += 2;
    }
    message.Len = static_cast<uint8_t>(count);
    return {};
}

// "ID#DATA"
Reading ReadLogFrame(std::string_view token, CanMsg& message)
{
    const size_t hash = token.find('#');
    if (Reading id = ReadId(token.substr(0, hash), message); !id.ok())
        return id;
    return ReadLogData(token.substr(hash + 1), message);
}

// "ID [n] b0 b1 ..." or "ID [n] remote request", then perhaps candump's quoted ASCII.
Reading ReadScreenFrame(std::string_view idToken, std::string_view rest, CanMsg& message)
{
    if (Reading id = ReadId(idToken, message); !id.ok())
        return id;
    const std::string_view length = NextToken(rest);
    if (length.empty())
        return Fault("the length [0] to [8] is missing after the identifier");
    if (length.size() == 4 && length.front() == '[' && length.back() == ']' && IsDigit(length[1]) &&
        IsDigit(length[2]))
        return Fault("length " + Quoted(length) + " has two digits: a CAN FD frame, which is not played");
    if (length.size() != 3 || length.front() != '[' || length.back() != ']' || length[1] < '0' ||
        length[1] > '8')
        return Fault("length " + Quoted(length) + " is not [0] to [8]");
    message.Len = static_cast<uint8_t>(length[1] - '0');

    std::string_view afterLength = rest;
    if (NextToken(afterLength) == "remote") {
        if (NextToken(afterLength) != "request")
            return Fault("'remote' is not followed by 'request'");
        message.MsgType |= MsgTypeRemote;
        rest = afterLength;
    } else {
        for (int i = 0; i < message.Len; ++i) {
            const std::string_view byte = NextToken(rest);
            if (byte.empty())
                return Fault("length " + Quoted(length) + " announces " + std::to_string(message.Len) +
                             " data bytes, the line has " + std::to_string(i));
            if (byte.size() != 2 || HexDigitValue(byte[0]) < 0 || HexDigitValue(byte[1]) < 0)
                return Fault("data byte " + Quoted(byte) + " is not two hex digits");
            message.Data[i] = static_cast<uint8_t>(HexDigitValue(byte[0]) << 4 | HexDigitValue(byte[1]));
        }
    }
    rest = TrimLeft(rest);
    if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'')
        rest = {};
    if (!rest.empty())
        return Fault("unexpected " + Quoted(rest) + " after the data");
    return {};
}

// A gateway's RAW line begins with its time of day, "hh:".
bool LooksLikeRawLine(std::string_view text)
{
    return text.size() > 3 && IsDigit(text[0]) && IsDigit(text[1]) && text[2] == ':';
}

std::string_view TrimRight(std::string_view text)
{
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

Reading ReadRawLine(std::string_view text, LogEntry& entry)
{
    const std::optional<RawFrame> frame = ParseRawLine(TrimRight(text));
    if (!frame)
        return Fault("RAW line " + Quoted(text) +
                     " is not hh:mm:ss.ddd, R or T, 8 hex digits of a 29-bit identifier and 1 to 8 bytes");
    entry.timed = true;
    entry.timeOfDay = true;
    entry.micros = int64_t{frame->timeOfDayMs} * 1000;
    entry.message = MessageOfRawFrame(*frame);
    return {};
}

bool LooksLikeN2kAsciiLine(std::string_view text)
{
    return text.size() > 7 && text[0] == 'A' && IsDigit(text[1]) && text[7] == '.';
}

// Any line with an iKonvert's mark in it is one of its lines, perhaps two that the capture ran
// together, the first cut off.
bool LooksLikeIkonvertLine(std::string_view text)
{
    return text.find("PDGY,") != std::string_view::npos;
}

// An EBL log begins with a header record, an NGT-1's serial line with a message or the end of
// one that the capture cut.
constexpr char EblStart[] = {0x1B, 0x01};
constexpr char Ngt1Start[] = {0x10, 0x02};
constexpr char Ngt1CutStart[] = {0x10, 0x03};
// What a gateway that sends a message leaves out: its own address.
constexpr uint8_t SendingGateway = 0;

bool Begins(std::span<const char> bytes, std::span<const char> start)
{
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

// A message of no more than a frame's bytes as that frame.
CanMsg FrameOf(const N2kMessage& message)
{
    CanMsg frame{};
    frame.Id = MessageIdentifier(message).value_or(0);
    frame.MsgType = MsgTypeExtended;
    frame.Len = static_cast<uint8_t>(message.length);
    std::copy_n(message.payload, message.length, frame.Data);
    return frame;
}

// The time from one timed frame to the next, none when time runs backwards; a time of day far
// earlier is the next day's.
int64_t MicrosBetween(const LogEntry& before, const LogEntry& entry)
{
    constexpr int64_t MicrosPerDay = int64_t{24} * 3600 * 1'000'000;
    int64_t gap = entry.micros - before.micros;
    if (before.timeOfDay && entry.timeOfDay && gap < -MicrosPerDay / 2)
        gap += MicrosPerDay;
    return std::max<int64_t>(0, gap);
}

}  // namespace

ParsedLine ParseLogLine(std::string_view line)
{
    ParsedLine parsed;
    std::string_view rest = TrimLeft(line);
    if (rest.empty() || rest.front() == '#')
        return parsed;

    auto malformed = [&parsed](Reading reading) {
        parsed.kind = LineKind::Malformed;
        parsed.error = std::move(reading.error);
        return parsed;
    };

    if (LooksLikeRawLine(rest)) {
        if (Reading raw = ReadRawLine(rest, parsed.entry); !raw.ok())
            return malformed(std::move(raw));
        parsed.kind = LineKind::Frame;
        return parsed;
    }
    if (rest.front() == '(') {
        parsed.entry.timed = true;
        if (Reading time = ReadTimestamp(NextToken(rest), parsed.entry.micros); !time.ok())
            return malformed(std::move(time));
    }
    const std::string_view interface = NextToken(rest);
    if (interface.empty())
        return malformed(Fault("a timestamp alone, with no frame"));
    if (interface.find('#') != std::string_view::npos)
        return malformed(Fault("the interface name is missing before " + Quoted(interface)));
    const std::string_view frame = NextToken(rest);
    if (frame.empty())
        return malformed(Fault("no frame after the interface name " + Quoted(interface)));

    Reading reading;
    if (frame.find('#') != std::string_view::npos) {
        reading = ReadLogFrame(frame, parsed.entry.message);
        if (reading.ok() && !TrimLeft(rest).empty())
            reading = Fault("unexpected " + Quoted(TrimLeft(rest)) + " after the frame");
    } else {
        reading = ReadScreenFrame(frame, rest, parsed.entry.message);
    }
    if (!reading.ok())
        return malformed(std::move(reading));
    parsed.kind = LineKind::Frame;
    return parsed;
}

LogReader::LogReader(int fd, std::string name, bool strict, std::ostream& errors, StopCheck stopped)
    : fd_(fd), name_(std::move(name)), strict_(strict), errors_(errors), stopped_(stopped)
{
}

LogReader::~LogReader()
{
    ::close(fd_);
}

std::unique_ptr<LogReader> LogReader::Open(const std::string& path, bool strict, std::ostream& errors,
                                           StopCheck stopped)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errors << path << ": cannot be opened: " << std::strerror(errno) << '\n';
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        errors << path << ": is a directory, not a log\n";
        return nullptr;
    }
    return std::make_unique<LogReader>(fd, path, strict, errors, stopped);
}

LogReader::Result LogReader::Next(LogEntry& entry)
{
    // The rest of a message's frames, at its time.
    if (!pending_.empty()) {
        TakePending(entry);
        gap_ = 0;
        return Result::Frame;
    }
    if (format_ == Format::Unknown) {
        if (const std::optional<Result> ended = Sniff())
            return *ended;
    }
    if (format_ == Format::Pcap)
        return NextOfPcap(entry);
    if (format_ == Format::Ngt1)
        return NextOfNgt1(entry);
    while (ReadLine()) {
        ++number_;
        if (lineTooLong_) {
            if (Refuse("longer than " + std::to_string(MaxLineLength) + " characters"))
                return Result::Malformed;
            continue;
        }
        const std::string_view text = std::string_view(line_.data(), lineLength_);
        const std::string_view rest = TrimRight(TrimLeft(text));
        if (LooksLikeN2kAsciiLine(rest) || LooksLikeIkonvertLine(rest) || LooksLikeCanboatLine(rest)) {
            if (ParseIkonvertAnswer(rest))  // the gateway's status or answer: no frame
                continue;
            const N2kMessage* message = nullptr;
            LogEntry at;
            bool oneFrame = false;
            if (const std::optional<std::string> wrong = ReadMessageLine(rest, message, at, oneFrame)) {
                if (Refuse(*wrong))
                    return Result::Malformed;
                continue;
            }
            if (const std::optional<Result> result = HandOn(*message, at, oneFrame, entry))
                return *result;
            continue;
        }
        if (SaysFastFormat(rest))
            fastFormat_ = true;
        ParsedLine parsed = ParseLogLine(text);
        if (parsed.kind == LineKind::Comment)
            continue;
        if (parsed.kind == LineKind::Malformed) {
            if (Refuse(parsed.error))
                return Result::Malformed;
            continue;
        }
        if (!Timely(parsed.entry)) {
            if (strict_)
                return Result::Malformed;
            continue;
        }
        entry = parsed.entry;
        return Result::Frame;
    }
    if (readError_ != 0) {
        errors_ << name_ << ": cannot be read: " << std::strerror(readError_) << '\n';
        return Result::Unreadable;
    }
    return Result::End;
}

std::optional<LogReader::Result> LogReader::HandOn(const N2kMessage& message, const LogEntry& at, bool oneFrame,
                                                   LogEntry& entry)
{
    if (!Timely(at))
        return strict_ ? std::optional(Result::Malformed) : std::nullopt;
    if (oneFrame) {
        entry = at;
        entry.message = FrameOf(message);
        return Result::Frame;
    }
    pending_ = frames_.Split(message);
    pendingEntry_ = at;
    TakePending(entry);
    return Result::Frame;
}

std::optional<std::string> LogReader::ReadMessageLine(std::string_view text, const N2kMessage*& message,
                                                      LogEntry& at, bool& oneFrame)
{
    at.timed = true;
    if (LooksLikeCanboatLine(text)) {
        if (std::optional<std::string> wrong = ParseCanboatLine(text, canboat_))
            return "canboat line: " + *wrong;
        at.timeOfDay = canboat_.timeOfDay;
        at.micros = canboat_.micros;
        message = &canboat_.message;
        oneFrame = !fastFormat_ && canboat_.message.length <= 8;
        return std::nullopt;
    }
    if (LooksLikeN2kAsciiLine(text)) {
        if (!ParseN2kAsciiLine(text, n2kAscii_))
            return "N2K ASCII line " + Quoted(text) + " is not Ahhmmss.ddd, source, destination and "
                   "priority in 5 hex digits, a PGN in 5 and 1 to 1 785 bytes";
        at.timeOfDay = true;
        at.micros = int64_t{n2kAscii_.timeOfDayMs} * 1000;
        message = &n2kAscii_.message;
        return std::nullopt;
    }
    if (!text.starts_with("!PDGY,"))
        return "iKonvert line " + Quoted(text) + " is neither a message (!PDGY) nor the gateway's status or "
               "answer ($PDGY): two lines run together, or one cut off";
    if (!ParseIkonvertMessage(text, ikonvert_))
        return "iKonvert line " + Quoted(text) + " is not !PDGY, a PGN, priority, source, destination, "
               "seconds and 1 to 223 bytes in base64";
    at.micros = int64_t{ikonvert_.milliseconds} * 1000;
    message = &ikonvert_.message;
    return std::nullopt;
}

void LogReader::TakePending(LogEntry& entry)
{
    entry = pendingEntry_;
    entry.message = pending_.front();
    pending_ = pending_.subspan(1);
}

bool LogReader::Timely(const LogEntry& entry)
{
    std::optional<int64_t> gap;
    if (previous_ && previous_->timed && entry.timed)
        gap = MicrosBetween(*previous_, entry);
    previous_ = entry;
    if (gap && *gap > MaxGapMicros) {
        Refuse("its timestamp comes " + std::to_string(*gap / 1'000'000) + " s after the frame before, more than a day");
        return false;
    }
    gap_ = gap;
    return true;
}

std::optional<LogReader::Result> LogReader::Sniff()
{
    format_ = Format::Text;
    if (start_ == end_ && Fill() != Filled::Bytes)
        return std::nullopt;  // the text path says why, or ends
    const std::span<const char> first(buffer_.data() + start_, end_ - start_);
    if (IsPcapCapture(first))
        return OpenPcap();
    if (Begins(first, EblStart) || Begins(first, Ngt1Start) || Begins(first, Ngt1CutStart)) {
        format_ = Format::Ngt1;
        eblRecords_ = Begins(first, EblStart);
        ngt1_.emplace(eblRecords_);
    }
    return std::nullopt;
}

std::optional<LogReader::Result> LogReader::OpenPcap()
{
    format_ = Format::Pcap;
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        errors_ << name_ << ": a capture is read from a file, not from a pipe: " << std::strerror(errno) << '\n';
        return Result::Unreadable;
    }
    std::string error;
    pcap_ = PcapLog::Open(fd_, error);
    if (!pcap_) {
        errors_ << name_ << ": " << error << '\n';
        return Result::Malformed;
    }
    return std::nullopt;
}

LogReader::Result LogReader::NextOfPcap(LogEntry& entry)
{
    if (!pcap_)
        return Result::End;
    std::string error;
    for (;;) {
        if (stopped_ != nullptr && stopped_())
            return Result::End;
        ++number_;
        switch (pcap_->Next(entry, error)) {
        case PcapLog::Result::Frame:
            if (Timely(entry))
                return Result::Frame;
            if (strict_)
                return Result::Malformed;
            break;
        case PcapLog::Result::Malformed:
            if (Refuse(error))
                return Result::Malformed;
            break;
        case PcapLog::Result::End:
            return Result::End;
        case PcapLog::Result::Broken:
            errors_ << name_ << ":record " << number_ << ": " << error << "; the rest cannot be read\n";
            pcap_.reset();
            return strict_ ? Result::Malformed : Result::End;
        }
    }
}

LogReader::Result LogReader::NextOfNgt1(LogEntry& entry)
{
    for (;;) {
        if (start_ == end_) {
            switch (Fill()) {
            case Filled::Bytes:
                break;
            case Filled::Failed:
                errors_ << name_ << ": cannot be read: " << std::strerror(readError_) << '\n';
                return Result::Unreadable;
            case Filled::End:
            case Filled::Stopped:
                return Result::End;
            }
        }
        const uint8_t byte = static_cast<uint8_t>(buffer_[start_++]);
        switch (ngt1_->Take(byte)) {
        case EblReader::Event::None:
            break;
        case EblReader::Event::Malformed:
            number_ = static_cast<long long>(ngt1_->Records());
            if (Refuse(ngt1_->Error()))
                return Result::Malformed;
            break;
        case EblReader::Event::Message:
            number_ = static_cast<long long>(ngt1_->Records());
            if (const std::optional<Result> result = TakeNgt1Message(entry))
                return *result;
            break;
        }
    }
}

std::optional<LogReader::Result> LogReader::TakeNgt1Message(LogEntry& entry)
{
    const ActisenseFrame& frame = ngt1_->Message();
    const bool received = frame.command == N2kReceivedCommand;
    if (!received && frame.command != N2kSendCommand)
        return std::nullopt;  // the gateway's own
    std::optional<ReceivedN2k> message = received ? ParseReceivedN2k(frame.data) : ParseSentN2k(frame.data);
    if (!message) {
        if (Refuse(received ? "a received message (0x93) whose header disagrees with its length"
                            : "a message to send (0x94) whose header disagrees with its length"))
            return Result::Malformed;
        return std::nullopt;
    }
    if (!received)
        message->source = SendingGateway;
    LogEntry at;
    at.timed = ngt1_->Micros().has_value() || received;
    at.micros = ngt1_->Micros() ? *ngt1_->Micros() : int64_t{message->milliseconds} * 1000;
    return HandOn(AsN2kMessage(*message), at, false, entry);
}

bool LogReader::Rewind()
{
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        errors_ << name_ << ": cannot be read again to play it again: " << std::strerror(errno) << '\n';
        return false;
    }
    fastFormat_ = false;
    if (ngt1_)
        ngt1_.emplace(eblRecords_);
    if (format_ == Format::Pcap) {
        std::string error;
        pcap_ = PcapLog::Open(fd_, error);
        if (!pcap_) {
            errors_ << name_ << ": cannot be read again to play it again: " << error << '\n';
            return false;
        }
    }
    start_ = end_ = 0;
    skipping_ = false;
    number_ = 0;
    previous_.reset();
    gap_.reset();
    pending_ = {};
    return true;
}

// One line into line_, without its '\n'. A line longer than MaxLineLength is handed on as soon as
// it is known to be, with lineTooLong_, and the rest of it let go on the next call, however long
// it goes on. False at the end of the log. The last line counts without its '\n' only where the
// log ends: one cut off by a read error or a stop is not handed on, as the rest of it may have
// made it another frame.
bool LogReader::ReadLine()
{
    lineLength_ = 0;
    lineTooLong_ = false;
    bool any = false;
    for (;;) {
        if (start_ == end_) {
            const Filled filled = Fill();
            if (filled != Filled::Bytes)
                return any && filled == Filled::End;
        }
        const char* from = buffer_.data() + start_;
        const size_t available = end_ - start_;
        const char* newline = static_cast<const char*>(std::memchr(from, '\n', available));
        const size_t length = newline != nullptr ? size_t(newline - from) : available;
        start_ += length + (newline != nullptr ? 1 : 0);
        if (skipping_) {
            skipping_ = newline == nullptr;
            continue;
        }
        any = true;
        if (length > MaxLineLength - lineLength_) {
            lineTooLong_ = true;
            skipping_ = newline == nullptr;
            return true;
        }
        std::memcpy(line_.data() + lineLength_, from, length);
        lineLength_ += length;
        if (newline != nullptr)
            return true;
    }
}

LogReader::Filled LogReader::Fill()
{
    for (;;) {
        if (stopped_ != nullptr && stopped_())
            return Filled::Stopped;
        const ssize_t count = ::read(fd_, buffer_.data(), buffer_.size());
        if (count >= 0) {
            start_ = 0;
            end_ = size_t(count);
            return count > 0 ? Filled::Bytes : Filled::End;
        }
        if (errno != EINTR) {
            readError_ = errno;
            return Filled::Failed;
        }
    }
}

// Reports the line or record; true when that ends the reading.
bool LogReader::Refuse(const std::string& what)
{
    const bool text = format_ == Format::Text;
    errors_ << name_ << ':' << (text ? "" : "record ") << number_ << ": " << what
            << (strict_ ? "\n" : text ? "; line skipped\n" : "; record skipped\n");
    return strict_;
}
