/*
 * Tests the CAN log reader on single lines and on whole streams and files. ParseLogLine is fed
 * lines in the log, screen and RAW formats and must sort each into Frame, Comment or Malformed.
 * Accepted lines are checked field by field. Rejected lines only need to contain a given fragment
 * of the error text, so the wording around it may change. LoadLog and LoadLogFile are then checked
 * for line-numbered reports, skipping versus strict stopping, unopenable paths and CRLF line ends.
 */
#include "CanLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// What one accepted line must parse to; micros is 0 whenever timed is false.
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
    // Worked timestamps: "(12.5)" gives 12,500,000 µs, and "(3.123456789)" gives 3,123,456, so
    // extra digits are cut, not rounded. For RAW lines, 00:29:58.627 is (29·60+58) s plus 627 ms,
    // which is 1,798,627,000 µs. Three hex digits mean a standard frame and eight mean extended,
    // even when all eight are zeros. A trailing \r and candump's quoted ASCII are both accepted.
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
        // ASSERT rather than EXPECT, so the field checks below never run on an entry that was not
        // filled; the parser's error is printed to explain the failure.
        ASSERT_EQ(parsed.kind, LineKind::Frame) << parsed.error;
        const CanMsg& message = parsed.entry.message;
        EXPECT_EQ(parsed.entry.timed, c.timed);
        EXPECT_EQ(parsed.entry.micros, c.micros);
        EXPECT_EQ(message.Id, c.id);
        EXPECT_EQ(message.MsgType, c.msgType);
        ASSERT_EQ(message.Len, c.data.size());
        // Only the length of a remote frame is compared; its data bytes are left unchecked.
        if ((c.msgType & MsgTypeRemote) == 0)
            EXPECT_EQ(std::vector<uint8_t>(message.Data, message.Data + message.Len), c.data);
    }
}

// Whitespace-only lines, a lone \r and lines starting with # after any indent all count as
// comments.
TEST(CanLogLine, CommentsAndBlankLinesAreNotFrames)
{
    for (const char* line : {"", "   ", "\r", "# candump sample with -l option.", "   # indented comment"})
        EXPECT_EQ(ParseLogLine(line).kind, LineKind::Comment) << "'" << line << "'";
}

struct BadLine {
    const char* line;
    const char* why;  // what the error must say
};

// Each case pairs a malformed line with a fragment its error must contain, so any rejection that
// is silent or vague fails.
TEST(CanLogLine, EveryRejectionSaysWhatIsWrong)
{
    // Edge cases in this list: a length of [9] is out of range, while [12] and a doubled # are
    // recognised as CAN FD. The 29-bit limit rejects 20000004. A control byte inside the
    // identifier is echoed as '?'.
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
        // A substring search, so the parser's full message can carry more context than the
        // fragment.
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

TEST(CanLogLoad, MalformedLinesAreReportedByLineNumberAndSkipped)
{
    std::istringstream in(MixedLog);
    std::ostringstream errors;
    std::vector<LogEntry> entries;
    // Malformed lines alone do not make a non-strict load fail. Line numbers count comments and
    // blank lines, and each report ends with "; line skipped".
    EXPECT_EQ(LoadLog(in, "boat.log", false, entries, errors), LoadResult::Loaded);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message.Id, 0x123u);
    EXPECT_EQ(entries[1].message.Id, 0x09F11200u);
    EXPECT_EQ(errors.str(),
              "boat.log:3: identifier '12' has 2 hex digits, not 3 (11-bit) or 8 (29-bit); line skipped\n"
              "boat.log:6: length '[9]' is not [0] to [8]; line skipped\n");
}

TEST(CanLogLoad, StrictReadingStopsAtTheFirstMalformedLine)
{
    std::istringstream in(MixedLog);
    std::ostringstream errors;
    std::vector<LogEntry> entries;
    EXPECT_EQ(LoadLog(in, "boat.log", true, entries, errors), LoadResult::Malformed);
    EXPECT_EQ(errors.str(), "boat.log:3: identifier '12' has 2 hex digits, not 3 (11-bit) or 8 (29-bit)\n");
}

TEST(CanLogLoad, MissingOrUnreadableFilesAreReportedNotRead)
{
    // The directory is created so that the second case hits a real directory, not a missing path.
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
        std::vector<LogEntry> entries;
        EXPECT_EQ(LoadLogFile(c.path, false, entries, errors), LoadResult::Unreadable);
        // Every report is expected to start with the path, then ": " and the reason; the
        // absent-file reason is the system's own error text.
        EXPECT_NE(errors.str().find(c.path + ": " + c.why), std::string::npos) << errors.str();
    }
}

TEST(CanLogLoad, FileIsReadWithItsCrLfLineEnds)
{
    const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "can_log_test_crlf.log";
    // Written in binary mode so that the \r\n bytes reach the disk unchanged on every platform.
    std::ofstream(path, std::ios::binary) << "(1.0) can0 123#11\r\n(2.0) can0 123#22\r\n";
    std::ostringstream errors;
    std::vector<LogEntry> entries;
    // Strict mode makes any \r left on a line fail the load as Malformed.
    EXPECT_EQ(LoadLogFile(path.string(), true, entries, errors), LoadResult::Loaded);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(errors.str(), "");
}

}  // namespace
