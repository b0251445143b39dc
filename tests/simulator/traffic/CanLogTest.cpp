#include "CanLog.h"
#include "LogText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct GoodLine {
    const char* line;
    bool timed;
    int64_t micros;
    uint32_t id;
    uint8_t msgType;
    std::vector<uint8_t> data;  // for a remote frame: as many zeros as its length
};

TEST(CanLogLine, ReadsBothFormatsBothIdentifierSizesAndRemoteFrames)
{
    const GoodLine cases[] = {
        {"(1502984866.421964) slcan0 09F112CC#FF725AFF7FFF7FFD", true, 1502984866421964, 0x09F112CC, MsgTypeExtended,
         {0xFF, 0x72, 0x5A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD}},
        {"(0.000001) can0 123#", true, 1, 0x123, MsgTypeStandard, {}},
        {"(12.5) can0 7FF#11.22.33", true, 12500000, 0x7FF, MsgTypeStandard, {0x11, 0x22, 0x33}},
        {"(3.123456789) vcan0 00000000#aabb", true, 3123456, 0, MsgTypeExtended, {0xAA, 0xBB}},
        {"(1.000000) can0 123#R", true, 1000000, 0x123, MsgTypeStandard | MsgTypeRemote, {}},
        {"(1.000000) can0 1FFFFFFF#R8", true, 1000000, 0x1FFFFFFF, MsgTypeExtended | MsgTypeRemote,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"can0 123#0102", false, 0, 0x123, MsgTypeStandard, {0x01, 0x02}},
        {"  can0  09F11280   [8]  00 9C 99 FF 7F F6 F5 FD", false, 0, 0x09F11280, MsgTypeExtended,
         {0x00, 0x9C, 0x99, 0xFF, 0x7F, 0xF6, 0xF5, 0xFD}},
        {"  can0  123   [0]", false, 0, 0x123, MsgTypeStandard, {}},
        {"  can0  123   [2]  remote request", false, 0, 0x123, MsgTypeStandard | MsgTypeRemote, {0, 0}},
        {" (1502984866.421964)  can0  09F11200   [3]  00 10 7a", true, 1502984866421964, 0x09F11200,
         MsgTypeExtended, {0x00, 0x10, 0x7A}},
        {"  can0  701   [2]  05 41   '.A'", false, 0, 0x701, MsgTypeStandard, {0x05, 0x41}},
        {"(1.0) can0 123#11\r", true, 1000000, 0x123, MsgTypeStandard, {0x11}},
        // Gateways' RAW lines, their time of day in microseconds.
        {"00:29:58.627 R 09F11213 00 16 3A FF 7F FF 7F FD\r", true, 1798627000, 0x09F11213, MsgTypeExtended,
         {0x00, 0x16, 0x3A, 0xFF, 0x7F, 0xFF, 0x7F, 0xFD}},
        {"23:59:59.999 T 1fffffff 0a", true, 86399999000, 0x1FFFFFFF, MsgTypeExtended, {0x0A}},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = ParseLogLine(c.line);
        ASSERT_EQ(parsed.kind, LineKind::Frame) << parsed.error;
        const CanMsg& message = parsed.entry.message;
        EXPECT_EQ(parsed.entry.timed, c.timed);
        EXPECT_EQ(parsed.entry.micros, c.micros);
        EXPECT_EQ(message.Id, c.id);
        EXPECT_EQ(message.MsgType, c.msgType);
        ASSERT_EQ(message.Len, c.data.size());
        if ((c.msgType & MsgTypeRemote) == 0)
            EXPECT_EQ(std::vector<uint8_t>(message.Data, message.Data + message.Len), c.data);
    }
}

TEST(CanLogLine, CommentsAndBlankLinesAreNotFrames)
{
    for (const char* line : {"", "   ", "\r", "# candump sample with -l option.", "   # indented comment"})
        EXPECT_EQ(ParseLogLine(line).kind, LineKind::Comment) << "'" << line << "'";
}

struct BadLine {
    const char* line;
    const char* why;  // what the error must say
};

TEST(CanLogLine, EveryRejectionSaysWhatIsWrong)
{
    const BadLine cases[] = {
        {"(1502984866421964) can0 123#11", "is not (seconds.fraction)"},
        {"(1.5 can0 123#11", "is not (seconds.fraction)"},
        {"(1.x) can0 123#11", "is not (seconds.fraction)"},
        {"(1234567890123.0) can0 123#11", "too many digits"},
        {"(1.0)", "a timestamp alone"},
        {"(1.0) 123#11", "interface name is missing"},
        {"(1.0) can0", "no frame after the interface"},
        {"(1.0) can0 #11", "identifier is missing"},
        {"(1.0) can0 12#11", "has 2 hex digits, not 3 (11-bit) or 8 (29-bit)"},
        {"(1.0) can0 1234#11", "has 4 hex digits"},
        {"(1.0) can0 12G#11", "'12G' is not hexadecimal"},
        {"(1.0) can0 800#11", "above 7FF"},
        {"(1.0) can0 20000004#0004000000000000", "above 1FFFFFFF"},
        {"(1.0) can0 123#112", "ends with half a byte"},
        {"(1.0) can0 123#1x", "'x' where a hex digit belongs"},
        {"(1.0) can0 123#.11", "'.' where a hex digit belongs"},
        {"(1.0) can0 123#112233445566778899", "more than 8 bytes"},
        {"(1.0) can0 123#R9", "not R or R0 to R8"},
        {"(1.0) can0 123#R11", "not R or R0 to R8"},
        {"(1.0) can0 123##1112233", "CAN FD"},
        {"(1.0) can0 123#11 T", "unexpected 'T' after the frame"},
        {"  can0  123", "length [0] to [8] is missing"},
        {"  can0  123   [9]  00", "'[9]' is not [0] to [8]"},
        {"  can0  123   8  00", "'8' is not [0] to [8]"},
        {"  can0  123  [12]  00 11", "CAN FD"},
        {"  can0  123   [3]  00 11", "announces 3 data bytes, the line has 2"},
        {"  can0  123   [2]  00 1", "'1' is not two hex digits"},
        {"  can0  123   [1]  00 11", "unexpected '11' after the data"},
        {"  can0  123   [1]  remote", "'remote' is not followed by 'request'"},
        {"  can0  TX - -  123   [1]  00", "'TX' is not hexadecimal"},
        {"  can0  0000000\x01   [1]  00", "'0000000?' is not hexadecimal"},
        {"00:29:58.627 R 20000000 00", "is not hh:mm:ss.ddd, R or T, 8 hex digits of a 29-bit identifier and 1 to 8 bytes"},
        {"00:29:58.627 R 09F11213", "RAW line '00:29:58.627 R 09F11213' is not"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = ParseLogLine(c.line);
        ASSERT_EQ(parsed.kind, LineKind::Malformed);
        EXPECT_NE(parsed.error.find(c.why), std::string::npos) << parsed.error;
    }
}

const char MixedLog[] =
    "# a comment\n"
    "(1.000000) can0 123#11\n"
    "(1.010000) can0 12#11\n"
    "\n"
    "  can0  09F11200   [1]  7A\n"
    "  can0  09F11200   [9]\n";

TEST(CanLogRead, MalformedLinesAreReportedByLineNumberAndSkipped)
{
    std::ostringstream errors;
    const ReadLog log = ReadAll(*ReaderOf(MixedLog, false, errors));
    EXPECT_EQ(log.end, LogReader::Result::End);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].message.Id, 0x123u);
    EXPECT_EQ(log.entries[1].message.Id, 0x09F11200u);
    EXPECT_EQ(errors.str(),
              "boat.log:3: identifier '12' has 2 hex digits, not 3 (11-bit) or 8 (29-bit); line skipped\n"
              "boat.log:6: length '[9]' is not [0] to [8]; line skipped\n");
}

TEST(CanLogRead, StrictReadingStopsAtTheFirstMalformedLine)
{
    std::ostringstream errors;
    const ReadLog log = ReadAll(*ReaderOf(MixedLog, true, errors));
    EXPECT_EQ(log.end, LogReader::Result::Malformed);
    EXPECT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(errors.str(), "boat.log:3: identifier '12' has 2 hex digits, not 3 (11-bit) or 8 (29-bit)\n");
}

// Hostile logs cost bounded memory and bounded arithmetic: a line too long and a timestamp too
// far from the frame before are malformed lines, and the reading goes on after them.
TEST(CanLogRead, LinesTooLongAndGapsTooLargeAreMalformed)
{
    const std::string tooLong(LogReader::MaxLineLength + 1, 'x');
    const std::string huge(20 * LogReader::ReadSize, '\0');
    const std::string longest = "# " + std::string(LogReader::MaxLineLength - 2, '.');
    const struct {
        const char* what;
        std::string text;
        size_t frames;
        std::string errors;
    } cases[] = {
        {"a line one character too long", tooLong + "\n(1.0) can0 123#11\n", 1,
         "boat.log:1: longer than 1024 characters; line skipped\n"},
        {"a huge line without an end", "(1.0) can0 123#11\n" + huge, 1,
         "boat.log:2: longer than 1024 characters; line skipped\n"},
        {"the longest line", longest + "\n(1.0) can0 123#11", 1, ""},
        {"timestamps far apart", "(0.000000) can0 123#\n(9300000000.000000) can0 123#\n(9300000000.5) can0 123#\n", 2,
         "boat.log:2: its timestamp comes 9300000000 s after the frame before, more than a day; line skipped\n"},
        {"a day apart", "(0.0) can0 123#\n(86400.0) can0 123#\n(86400.000001) can0 123#\n(0.0) can0 123#\n", 4, ""},
        {"a day and a microsecond", "(0.0) can0 123#\n(86400.000001) can0 123#\n", 1,
         "boat.log:2: its timestamp comes 86400 s after the frame before, more than a day; line skipped\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream errors;
        const ReadLog log = ReadAll(*ReaderOf(c.text, false, errors));
        EXPECT_EQ(log.end, LogReader::Result::End) << c.what;
        EXPECT_EQ(log.entries.size(), c.frames) << c.what;
        EXPECT_EQ(errors.str(), c.errors) << c.what;

        std::ostringstream strictErrors;
        EXPECT_EQ(ReadAll(*ReaderOf(c.text, true, strictErrors)).end,
                  c.errors.empty() ? LogReader::Result::End : LogReader::Result::Malformed)
            << c.what;
    }
}

TEST(CanLogRead, GapsAreMeasuredFromTheFrameLineBeforeAndStartAgainWhenRewound)
{
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = ReaderOf(
        "(5.0) can0 123#\n(5.25) can0 123#\n# note\n(5.0) can0 123#\ncan0 123#\n(7.0) can0 123#\n"
        "(900000.0) can0 123#\n(900001.0) can0 123#\n",
        false, errors);
    std::vector<std::optional<int64_t>> gaps;
    for (int pass = 0; pass < 2; ++pass) {
        LogEntry entry;
        while (reader->Next(entry) == LogReader::Result::Frame)
            gaps.push_back(reader->GapMicros());
        ASSERT_TRUE(reader->Rewind());
    }
    const std::vector<std::optional<int64_t>> once = {std::nullopt, 250'000, 0, std::nullopt, std::nullopt, 1'000'000};
    std::vector<std::optional<int64_t>> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(gaps, twice) << "the line a day too late is refused, the one after it measured from it";
}

// A message gateway's whole message is played as the frames the bus carried for it, all at its
// time; a broken N2K ASCII line is a malformed line.
TEST(CanLogRead, AnN2kAsciiLineIsPlayedAsItsMessagesFrames)
{
    std::ostringstream errors;
    const ReadLog log = ReadAll(*ReaderOf("A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF\n"
                                          "A000057.063 09FF7 1FF1A 3F9F24000000FFFFFFFFEFFF\n"
                                          "A000057.064 09FF9 1FF1A 3F\n"
                                          "(5.0) can0 123#\n",
                                          false, errors));
    EXPECT_EQ(log.end, LogReader::Result::End);
    ASSERT_EQ(log.entries.size(), 1u + 2 + 1);
    EXPECT_EQ(log.entries[0].message.Id, 0x1CFF0009u) << "priority 7, PGN 65280, source 9";
    EXPECT_EQ(log.entries[0].micros, 57055000);
    const std::vector<uint8_t> first(log.entries[1].message.Data, log.entries[1].message.Data + 8);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x00, 12, 0x3F, 0x9F, 0x24, 0x00, 0x00, 0x00})) << "fast-packet, 12 bytes";
    for (size_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(log.entries[i].message.Id, 0x1DFF1A09u) << i;
        EXPECT_EQ(log.entries[i].micros, 57063000) << i;
    }
    EXPECT_EQ(log.entries[3].message.Id, 0x123u);
    EXPECT_EQ(errors.str(), "boat.log:3: N2K ASCII line 'A000057.064 09FF9 1FF1A ...' is not Ahhmmss.ddd, source, "
                            "destination and priority in 5 hex digits, a PGN in 5 and 1 to 1 785 bytes; line skipped\n");
}

// An iKonvert's message line is played as the frames the bus carried for it, at the gateway's
// clock; its status and answers are no frames; lines that the capture ran together, or the rest
// of one cut off, are malformed lines and take nothing from the next.
TEST(CanLogRead, AnIkonvertLineIsPlayedAsItsMessagesFramesAndItsOwnLinesAreNone)
{
    std::ostringstream errors;
    const ReadLog log = ReadAll(*ReaderOf("!PDGY,127250,2,3,255,481.734,2C20AAAAAAE=\r\n"
                                          "$PDGY,000000,4,,5,482,1,0\r\n"
                                          "$PDGY,ACK,N2NET_INIT,ALL\r\n"
                                          "!PDGY,127250,2,3,255,485.564,Ai20AAAAAAE=$PDGY,000000,3,,5,485,1,0\r\n"
                                          ",o!PDGY,127250,2,3,255,653.964,oavxAAAAAAE=\r\n"
                                          "!PDGY,129038,4,43,255,481.876,A90IAg4IrTr/SidJHoyVcZICAAAAQ3XuAAAA/w==\r\n",
                                          false, errors));
    EXPECT_EQ(log.end, LogReader::Result::End);
    ASSERT_EQ(log.entries.size(), 1u + 5);
    EXPECT_EQ(log.entries[0].message.Id, 0x09F11203u) << "priority 2, PGN 127250, source 3";
    const std::vector<uint8_t> heading(log.entries[0].message.Data, log.entries[0].message.Data + log.entries[0].message.Len);
    EXPECT_EQ(heading, (std::vector<uint8_t>{0xD8, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_TRUE(log.entries[0].timed);
    EXPECT_FALSE(log.entries[0].timeOfDay) << "the gateway's clock";
    EXPECT_EQ(log.entries[0].micros, 481734000);
    for (size_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(log.entries[i].message.Id, 0x11F80E2Bu) << i;
        EXPECT_EQ(log.entries[i].micros, 481876000) << i;
    }
    EXPECT_EQ(log.entries[1].message.Data[1], 28) << "fast-packet, 28 bytes";
    EXPECT_EQ(errors.str(),
              "boat.log:4: iKonvert line '!PDGY,127250,2,3,255,485...' is not !PDGY, a PGN, priority, source, "
              "destination, seconds and 1 to 223 bytes in base64; line skipped\n"
              "boat.log:5: iKonvert line ',o!PDGY,127250,2,3,255,6...' is neither a message (!PDGY) nor the "
              "gateway's status or answer ($PDGY): two lines run together, or one cut off; line skipped\n");
}

// The real capture: of its message lines, exactly the 18 that the capture cut off or ran into a
// status line are refused, and every report names an iKonvert line.
TEST(CanLogRead, TheIkonvertCaptureLosesOnlyTheLinesItBroke)
{
    const std::string capture = VEILLE_BUS_SAMPLES "/ikonvert.log";
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = LogReader::Open(capture, false, errors);
    ASSERT_NE(reader, nullptr);
    const ReadLog log = ReadAll(*reader);
    EXPECT_EQ(log.end, LogReader::Result::End);
    EXPECT_GT(log.entries.size(), 8923u) << "fast packets add frames";
    std::istringstream reports(errors.str());
    int brokenMessages = 0;
    for (std::string report; std::getline(reports, report);) {
        EXPECT_NE(report.find("iKonvert line"), std::string::npos) << report;
        brokenMessages += report.find("line '!PDGY,") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(brokenMessages, 18);
}

TEST(CanLogRead, AStopEndsTheReading)
{
    static bool stop = false;
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader =
        ReaderOf(std::string(10 * LogReader::ReadSize, 'x') + "\n(1.0) can0 123#\n", false, errors, [] { return stop; });
    stop = true;
    EXPECT_EQ(ReadAll(*reader).entries.size(), 0u);
}

// The stop comes once the reader has taken all that was written to `unreadPipe`.
int unreadPipe = -1;
bool AllWrittenIsRead()
{
    int count = 0;
    return ioctl(unreadPipe, FIONREAD, &count) == 0 && count == 0;
}

// Both ends of a pty in raw mode: what the slave side writes, the master side reads, then EIO once
// the slave side is closed.
bool OpenPty(int ends[2])
{
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0 || grantpt(ends[0]) != 0 || unlockpt(ends[0]) != 0)
        return false;
    ends[1] = open(ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw;
    if (ends[1] < 0 || tcgetattr(ends[1], &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(ends[1], TCSANOW, &raw) == 0;
}

// A log read from a pipe or a serial line can end in the middle of a line: the part read is no
// frame ("123#0011" cut from "123#0011223344556677"), unless the log itself ends there.
TEST(CanLogRead, ALineCutOffByAStopOrAReadErrorIsNotPlayed)
{
    const std::string text = "(1.0) can0 123#11\n(2.0) can0 123#0011";
    const struct {
        const char* what;
        bool pty;  // else a pipe
        LogReader::StopCheck stopped;
        std::vector<int> lengths;  // of the frames played
        LogReader::Result end;
        std::string errors;
    } cases[] = {
        {"a pipe whose writer has closed", false, nullptr, {1, 2}, LogReader::Result::End, ""},
        {"a stop with the rest of the line still to come", false, AllWrittenIsRead, {1}, LogReader::Result::End, ""},
        {"a read error", true, nullptr, {1}, LogReader::Result::Unreadable,
         "boat.log: cannot be read: Input/output error\n"},
    };
    for (const auto& c : cases) {
        int ends[2] = {-1, -1};
        ASSERT_TRUE(c.pty ? OpenPty(ends) : pipe2(ends, O_CLOEXEC) == 0) << c.what;
        ASSERT_EQ(write(ends[1], text.data(), text.size()), ssize_t(text.size())) << c.what;
        unreadPipe = ends[0];
        if (c.stopped == nullptr)
            close(ends[1]);
        std::ostringstream errors;
        LogReader reader(ends[0], "boat.log", false, errors, c.stopped);
        const ReadLog log = ReadAll(reader);
        if (c.stopped != nullptr)
            close(ends[1]);
        std::vector<int> lengths;
        for (const LogEntry& entry : log.entries)
            lengths.push_back(entry.message.Len);
        EXPECT_EQ(lengths, c.lengths) << c.what;
        EXPECT_EQ(log.end, c.end) << c.what;
        EXPECT_EQ(errors.str(), c.errors) << c.what;
    }
}

TEST(CanLogRead, MissingOrUnreadableFilesAreReportedNotRead)
{
    const std::filesystem::path directory = std::filesystem::path(testing::TempDir()) / "can_log_test_dir";
    std::filesystem::create_directories(directory);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {(directory / "absent.log").string(), "cannot be opened: No such file or directory"},
        {directory.string(), "is a directory"},
    };
    for (const auto& c : cases) {
        std::ostringstream errors;
        EXPECT_EQ(LogReader::Open(c.path, false, errors), nullptr);
        EXPECT_NE(errors.str().find(c.path + ": " + c.why), std::string::npos) << errors.str();
    }
}

TEST(CanLogRead, FileIsReadWithItsCrLfLineEnds)
{
    const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "can_log_test_crlf.log";
    std::ofstream(path, std::ios::binary) << "(1.0) can0 123#11\r\n(2.0) can0 123#22\r\n";
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = LogReader::Open(path.string(), true, errors);
    ASSERT_NE(reader, nullptr);
    const ReadLog log = ReadAll(*reader);
    EXPECT_EQ(log.end, LogReader::Result::End);
    EXPECT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(errors.str(), "");
}

}  // namespace
