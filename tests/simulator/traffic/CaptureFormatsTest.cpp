// The log reader on canboat's text, pcap and pcapng captures and EBL logs, written here byte for
// byte: what each plays, at what time, and how each broken line or record is reported and skipped.
#include "ActisenseFrame.h"
#include "CanLog.h"
#include "LogText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Renders a frame the way the tests compare it: eight hex digits and '#' for an extended
// identifier, three for a standard one, then each data byte in hex. A remote frame has no data
// bytes, so "R" and its length are written instead. For example, extended 0x09F11203 with 01 02 03
// gives "09F11203#010203", and remote 0x123 of length 2 gives "123#R2". The longest text, 8+1+16
// characters, fits the buffer.
std::string Text(const CanMsg& m)
{
    char text[40];
    // `at` counts the characters already written, so each later snprintf appends after them.
    int at = std::snprintf(text, sizeof text, (m.MsgType & MsgTypeExtended) ? "%08X#" : "%03X#", m.Id);
    if (m.MsgType & MsgTypeRemote)
        std::snprintf(text + at, sizeof text - at, "R%d", m.Len);
    else
        for (int i = 0; i < m.Len; ++i)
            at += std::snprintf(text + at, sizeof text - at, "%02X", m.Data[i]);
    return text;
}

// Keeps the order in which entries were read, so a test compares a whole playback sequence at
// once.
std::vector<std::string> Frames(const ReadLog& log)
{
    std::vector<std::string> frames;
    for (const LogEntry& entry : log.entries)
        frames.push_back(Text(entry.message));
    return frames;
}

// ---- canboat's text ----

struct TimeShape {
    const char* time;
    int64_t micros;
    bool timeOfDay;
};

// Each shape must give microseconds since 1970 in UTC. An offset is taken back out: 20:12+02:00
// and 16:42-0130 both land on 18:12. Digits past the microsecond are dropped, so .5451239 gives
// 545123 µs, which is At+123. A clock time alone counts from midnight and sets timeOfDay. A bare
// number counts seconds, so 481.734 gives 481'734'000 µs.
TEST(CanboatText, EveryTimeShapeGivesItsMoment)
{
    constexpr int64_t At = 1'686'334'371'545'000;  // 2023-06-09T18:12:51.545Z
    const TimeShape cases[] = {
        {"2023-06-09T18:12:51.545Z", At, false},
        {"2023-06-09T18:12:51.545", At, false},
        {"2023-06-09-18:12:51.545", At, false},
        {"2023-06-09 18:12:51.545", At, false},
        {"2023-06-09T20:12:51.545+02:00", At, false},
        {"2023-06-09T16:42:51.545-0130", At, false},
        {"2023-06-09T19:12:51.545+01", At, false},
        {"2023-06-09T18:12:51.5451239Z", At + 123, false},
        {"2023-06-09T18:12:51Z", At - 545'000, false},
        {"2000-01-01T00:00:00.000Z", 946'684'800'000'000, false},
        {"18:12:51.545", (18 * 3600 + 12 * 60 + 51) * 1'000'000LL + 545'000, true},
        {"481.734", 481'734'000, false},
    };
    for (const TimeShape& c : cases) {
        SCOPED_TRACE(c.time);
        std::ostringstream errors;
        // Every shape is followed by the same canboat fields, so only the time can make the line
        // fail or change its moment.
        const ReadLog log = ReadAll(*ReaderOf(std::string(c.time) + ",2,127250,3,255,3,01,02,03\n", false, errors));
        EXPECT_EQ(errors.str(), "");
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_TRUE(log.entries[0].timed);
        EXPECT_EQ(log.entries[0].micros, c.micros);
        EXPECT_EQ(log.entries[0].timeOfDay, c.timeOfDay);
    }
}

// A line of up to 8 bytes is the frame itself, whatever its PGN; a longer one, or any line once
// the log says it holds messages, is the frames the bus carried for the message.
TEST(CanboatText, FramesAsTheyAreMessagesAsTheBusCarriedThem)
{
    // Identifiers follow from priority, PGN and source. PGN 130850 (0x1FF22) at priority 2 from
    // source 4 gives 0x08000000 + 0x1FF2200 + 4 = 0x09FF2204. For PDU1 PGN 59904 (0xEA00),
    // destination 1 fills the low PGN byte: 0x18000000 + 0xEA0100 + 4 = 0x18EA0104. An 11-byte
    // message splits into frames 00 0B plus six bytes, then 01 plus five bytes and two FF pads. In
    // the FAST file the 3-byte 127250 line still plays as one unsplit frame. A single hex digit
    // such as "b" reads as 0B.
    const struct {
        const char* what;
        const char* text;
        std::vector<std::string> frames;
    } cases[] = {
        {"a PLAIN frame, PDU2", "2022-04-12T15:08:50.875Z,2,130850,4,255,8,00,0c,41,9f,00,ff,ff,0a\n",
         {"09FF2204#000C419F00FFFF0A"}},
        {"a PLAIN frame to one device, PDU1", "1.0,6,59904,4,1,3,00,ee,00\n", {"18EA0104#00EE00"}},
        {"a fast-packet PGN's frame in a PLAIN file", "1.0,6,126720,1,255,8,40,0b,e5,98,de,05,05,05\n",
         {"19EFFF01#400BE598DE050505"}},
        {"a message longer than a frame", "1.0,6,126720,1,255,11,e5,98,de,05,05,05,00,00,00,00,14\n",
         {"19EFFF01#000BE598DE050505", "19EFFF01#010000000014FFFF"}},
        {"a FAST file's message of a frame's length",
         "# format=FAST\n1.0,2,130850,4,255,8,0c,41,9f,00,ff,ff,0a,01\n1.0,2,127250,3,255,3,01,02,03\n",
         {"09FF2204#00080C419F00FFFF", "09FF2204#010A01FFFFFFFFFF", "09F11203#010203"}},
        {"blank lines, comments and CR LF", "\r\n# a comment\r\n1.0,2,127250,3,255,2,aa,b\r\n", {"09F11203#AA0B"}},
    };
    for (const auto& c : cases) {
        std::ostringstream errors;
        const ReadLog log = ReadAll(*ReaderOf(c.text, false, errors));
        EXPECT_EQ(errors.str(), "") << c.what;
        EXPECT_EQ(Frames(log), c.frames) << c.what;
    }
}

TEST(CanboatText, EveryBrokenLineSaysWhatIsWrongAndTheNextOnePlays)
{
    const struct {
        const char* line;
        const char* why;
    } cases[] = {
        {"2023-13-09T18:12:51.545Z,2,127250,3,255,1,00", "time '2023-13-09T18:12:51.545Z' is not"},
        {"2023-06-09T18:12:51.545Q,2,127250,3,255,1,00", "time '2023-06-09T18:12:51.545Q' is not"},
        {"12:61:00,2,127250,3,255,1,00", "time '12:61:00' is not"},
        {"1970-01-01T00:30:00+01:00,2,127250,3,255,1,00", "time '1970-01-01T00:30:00+01:0...' is not"},
        {"1.0,8,127250,3,255,1,00", "priority '8' is not a number from 0 to 7"},
        {"1.0,2,262144,3,255,1,00", "PGN '262144' is not a number from 0 to 262143"},
        {"1.0,2,127250,256,255,1,00", "source '256' is not a number from 0 to 255"},
        {"1.0,2,127250,3,x,1,00", "destination 'x' is not"},
        {"1.0,2,127250,3,255", "the line ends before its length"},
        {"1.0,2,127250,3,255,3,00,01", "length 3 announces 3 bytes, the line has 2"},
        {"1.0,2,127250,3,255,1,00,01", "more bytes than the length 1 announces"},
        {"1.0,2,127250,3,255,2,00,g1", "byte 'g1' is not hexadecimal"},
        {"1.0,2,127250,3,255,1,001", "byte '001' is not hexadecimal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::ostringstream errors;
        const ReadLog log = ReadAll(*ReaderOf(std::string(c.line) + "\n1.5,2,127250,3,255,1,07\n", false, errors));
        EXPECT_EQ(Frames(log), std::vector<std::string>{"09F11203#07"});
        EXPECT_TRUE(errors.str().starts_with("boat.log:1: canboat line: ")) << errors.str();
        EXPECT_NE(errors.str().find(c.why), std::string::npos) << errors.str();
        EXPECT_TRUE(errors.str().ends_with("; line skipped\n")) << errors.str();
    }
}

// ---- pcap and pcapng ----

void Put32(std::string& bytes, uint32_t value) { bytes.append(reinterpret_cast<const char*>(&value), 4); }
// Both helpers append in the host's byte order. Pcap's and pcapng's magic numbers are written the
// same way, which is how a reader learns the byte order, so these captures read right on either
// kind of host.
void Put16(std::string& bytes, uint16_t value) { bytes.append(reinterpret_cast<const char*>(&value), 2); }

// The kernel's frame as a SocketCAN capture's record holds it.
std::string SocketCanFrame(uint32_t flaggedId, uint8_t length, std::vector<uint8_t> data)
{
    // The identifier with its flag bits goes first, big-endian, then the length and three zero
    // bytes, then the data. 0x80000000 marks extended, 0x40000000 remote and 0x20000000 an error
    // frame. The length is written as given, so it may disagree with the data that follows.
    std::string bytes = {char(flaggedId >> 24), char(flaggedId >> 16), char(flaggedId >> 8), char(flaggedId),
                         char(length), 0, 0, 0};
    bytes.append(data.begin(), data.end());
    return bytes;
}

// A capture record's timestamp, split into seconds and microseconds, and the bytes it holds.
struct Record {
    uint32_t seconds;
    uint32_t micros;
    std::string frame;
};

// The global header is magic, version 2.4, zone and accuracy zero, snapshot length 262144, then
// the link type. Each record gives seconds, microseconds, then its captured and original lengths,
// kept equal, before its bytes.
std::string Pcap(uint32_t linkType, const std::vector<Record>& records)
{
    std::string bytes;
    Put32(bytes, 0xA1B2C3D4);
    Put16(bytes, 2);
    Put16(bytes, 4);
    Put32(bytes, 0);
    Put32(bytes, 0);
    Put32(bytes, 262144);
    Put32(bytes, linkType);
    for (const Record& r : records) {
        Put32(bytes, r.seconds);
        Put32(bytes, r.micros);
        Put32(bytes, uint32_t(r.frame.size()));
        Put32(bytes, uint32_t(r.frame.size()));
        bytes += r.frame;
    }
    return bytes;
}

// A section, one interface of SocketCAN, an enhanced packet block for each record (microseconds).
std::string Pcapng(const std::vector<Record>& records, uint64_t offsetMicros = 0)
{
    // The section header block is 28 bytes: type, length, byte-order magic, version 1.0, and a
    // section length of all ones, which means unknown. Its length is repeated at the end. The
    // interface block is 20 bytes for link type 227 and carries no resolution option, so
    // timestamps count microseconds.
    std::string bytes;
    Put32(bytes, 0x0A0D0D0A);
    Put32(bytes, 28);
    Put32(bytes, 0x1A2B3C4D);
    Put16(bytes, 1);
    Put16(bytes, 0);
    Put32(bytes, 0xFFFFFFFF);
    Put32(bytes, 0xFFFFFFFF);
    Put32(bytes, 28);
    Put32(bytes, 1);
    Put32(bytes, 20);
    Put16(bytes, 227);
    Put16(bytes, 0);
    Put32(bytes, 262144);
    Put32(bytes, 20);
    for (const Record& r : records) {
        // offsetMicros moves every timestamp by a fixed amount; a later test pushes one past any
        // plausible time with it.
        const uint64_t micros = uint64_t{r.seconds} * 1'000'000 + r.micros + offsetMicros;
        // Packet data is padded to a multiple of four bytes; a 2-byte record takes 4 and a 16-byte
        // one stays 16. The 32 is the block's fixed fields: type, length, interface, two timestamp
        // words, two lengths and the trailing length.
        const uint32_t padded = (uint32_t(r.frame.size()) + 3) & ~3u;
        Put32(bytes, 6);
        Put32(bytes, 32 + padded);
        Put32(bytes, 0);
        Put32(bytes, uint32_t(micros >> 32));
        Put32(bytes, uint32_t(micros));
        Put32(bytes, uint32_t(r.frame.size()));
        Put32(bytes, uint32_t(r.frame.size()));
        bytes += r.frame + std::string(padded - r.frame.size(), '\0');
        Put32(bytes, 32 + padded);
    }
    return bytes;
}

// Records 1, 2 and 7 are frames to play. Record 3 is an error frame, 4 announces 12 bytes (more
// than a classic frame), 5 is shorter than the 8-byte header, and 6 announces 8 bytes but holds 2.
// The record numbers in the expected errors count from 1 in this order.
const std::vector<Record> CanRecords = {
    {100, 1, SocketCanFrame(0x89F11203, 3, {0x01, 0x02, 0x03})},
    {100, 2, SocketCanFrame(0x40000123, 2, {})},               // remote, 11-bit
    {100, 3, SocketCanFrame(0x20000004, 8, {0, 0, 0, 0, 0, 0, 0, 0})},  // error frame
    {100, 4, SocketCanFrame(0x89F11203, 12, std::vector<uint8_t>(12, 0xAA))},  // CAN FD
    {100, 5, std::string("\x01\x02", 2)},
    {100, 6, SocketCanFrame(0x89F11203, 8, {1, 2})},            // cut off
    {101, 7, SocketCanFrame(0x00000701, 1, {0x7F})},
};

// Both formats are checked against one expectation. Leniently, each unplayable record is reported
// with "; record skipped" and reading goes on to End. Strictly, reading stops at the first one,
// record 3, with Malformed and a report without that suffix.
TEST(PcapCapture, PcapAndPcapngPlayEachRecordAtItsTimeAndSkipWhatIsNoFrameOfOurs)
{
    const std::pair<const char*, std::string> captures[] = {{"pcap", Pcap(227, CanRecords)},
                                                            {"pcapng", Pcapng(CanRecords)}};
    for (const auto& [what, bytes] : captures) {
        SCOPED_TRACE(what);
        std::ostringstream errors;
        const ReadLog log = ReadAll(*ReaderOf(bytes, false, errors));
        EXPECT_EQ(log.end, LogReader::Result::End);
        EXPECT_EQ(Frames(log), (std::vector<std::string>{"09F11203#010203", "123#R2", "701#7F"}));
        ASSERT_EQ(log.entries.size(), 3u);
        // Record 1 at 100 s and 1 µs; record 7 at 101 s and 7 µs.
        EXPECT_EQ(log.entries[0].micros, 100'000'001);
        EXPECT_EQ(log.entries[2].micros, 101'000'007);
        EXPECT_EQ(errors.str(), "boat.log:record 3: an error frame, which is not played; record skipped\n"
                                "boat.log:record 4: a CAN FD frame of 12 bytes, which is not played; record skipped\n"
                                "boat.log:record 5: a record of 2 bytes, shorter than a SocketCAN frame's header; "
                                "record skipped\n"
                                "boat.log:record 6: a frame of 8 bytes cut off at 2; record skipped\n");

        std::ostringstream strictErrors;
        EXPECT_EQ(ReadAll(*ReaderOf(bytes, true, strictErrors)).end, LogReader::Result::Malformed);
        EXPECT_EQ(strictErrors.str(), "boat.log:record 3: an error frame, which is not played\n");
    }
}

TEST(PcapCapture, ARecordTimedBeyondAnyCaptureIsMalformed)
{
    std::ostringstream errors;
    // 0x1C00'0000'0000'0000 µs is 2'017'612'633'061'982'208 µs, which is the 2017612633061 s that
    // the expected report names.
    const std::string capture = Pcapng({{0, 0, SocketCanFrame(0x00000701, 1, {0x7F})}}, 0x1C00'0000'0000'0000);
    const ReadLog log = ReadAll(*ReaderOf(capture, false, errors));
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(errors.str(), "boat.log:record 1: a record timed 2017612633061 s after 1970, which no capture is; "
                            "record skipped\n");
}

// A link type other than SocketCAN is refused for the whole capture, even when reading leniently:
// nothing plays and the end is Malformed.
TEST(PcapCapture, ACaptureOfAnotherLinkTypeSaysWhichAndStops)
{
    std::ostringstream errors;
    const ReadLog log = ReadAll(*ReaderOf(Pcap(1, {{1, 0, std::string(60, '\0')}}), false, errors));
    EXPECT_EQ(log.end, LogReader::Result::Malformed);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(errors.str(), "boat.log: is a capture of link type 1 (EN10MB, Ethernet), not of a SocketCAN interface "
                            "(227, CAN_SOCKETCAN): no frame to play\n");
}

TEST(PcapCapture, ACaptureCutOffSaysSoAndPlaysWhatCameBefore)
{
    std::string bytes = Pcap(227, {CanRecords[0], CanRecords[6]});
    // Dropping the last three bytes cuts into the second record's data. The first record still
    // plays and the end stays End, not Malformed.
    bytes.resize(bytes.size() - 3);
    std::ostringstream errors;
    const ReadLog log = ReadAll(*ReaderOf(bytes, false, errors));
    EXPECT_EQ(log.end, LogReader::Result::End);
    EXPECT_EQ(Frames(log), std::vector<std::string>{"09F11203#010203"});
    EXPECT_TRUE(errors.str().starts_with("boat.log:record 2: truncated dump file")) << errors.str();
    EXPECT_TRUE(errors.str().ends_with("; the rest cannot be read\n")) << errors.str();
}

// GapMicros is empty for the first frame after the start and again after a rewind. Later it is the
// time since the previous frame: 101'000'007 - 100'000'001 = 1'000'006. Rewind must succeed on
// both passes.
TEST(PcapCapture, ACapturePlaysAgainFromItsStart)
{
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = ReaderOf(Pcap(227, {CanRecords[0], CanRecords[6]}), false, errors);
    std::vector<std::string> frames;
    std::vector<std::optional<int64_t>> gaps;
    for (int pass = 0; pass < 2; ++pass) {
        LogEntry entry;
        while (reader->Next(entry) == LogReader::Result::Frame) {
            frames.push_back(Text(entry.message));
            gaps.push_back(reader->GapMicros());
        }
        ASSERT_TRUE(reader->Rewind()) << errors.str();
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"09F11203#010203", "701#7F", "09F11203#010203", "701#7F"}));
    EXPECT_EQ(gaps, (std::vector<std::optional<int64_t>>{std::nullopt, 1'000'006, std::nullopt, 1'000'006}));
}

// ---- EBL ----

constexpr char Esc = 0x1B;

// In an EBL log a lone ESC begins a record marker, so every ESC byte of content is written twice.
std::string EscDoubled(std::span<const uint8_t> bytes)
{
    std::string text;
    for (const uint8_t byte : bytes) {
        text += char(byte);
        if (byte == Esc)
            text += Esc;
    }
    return text;
}

// With ebl false the frame's bytes are kept as composed, as on a serial line; with true any ESC in
// them is doubled for an EBL log.
std::string Ngt1(uint8_t command, std::vector<uint8_t> data, bool ebl = true)
{
    const ActisenseFrameBytes frame = ComposeActisenseFrame(command, data);
    return ebl ? EscDoubled(frame.View()) : std::string(frame.View().begin(), frame.View().end());
}

// A time record: the Windows FILETIME of `micros` since 1970.
std::string TimeRecord(int64_t micros)
{
    // FILETIME counts 100 ns ticks from 1601, and 116'444'736'000'000'000 is its count at 1970.
    // Multiplying by 10 turns microseconds into ticks, so 5'000'000 µs gives
    // 116'444'736'050'000'000. The record is type byte 3, then the ticks little-endian, between
    // ESC SOH and ESC LF.
    const uint64_t fileTime = 116'444'736'000'000'000ULL + uint64_t(micros) * 10;
    std::vector<uint8_t> record = {3};
    for (int i = 0; i < 8; ++i)
        record.push_back(uint8_t(fileTime >> (8 * i)));
    return std::string{Esc, 0x01} + EscDoubled(record) + std::string{Esc, 0x0A};
}

// 0x93: priority, PGN LE, destination, source, clock LE, length, payload.
std::vector<uint8_t> Received(uint32_t pgn, uint8_t source, uint32_t clock, std::vector<uint8_t> payload)
{
    // Priority is fixed at 2 and destination at 255. The clock counts milliseconds of the gateway,
    // as the serial-line test shows: 1250 - 1000 gives 250'000 µs.
    std::vector<uint8_t> data = {2, uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16), 255, source,
                                 uint8_t(clock), uint8_t(clock >> 8), uint8_t(clock >> 16), uint8_t(clock >> 24),
                                 uint8_t(payload.size())};
    data.insert(data.end(), payload.begin(), payload.end());
    return data;
}

// 0x94: priority, PGN LE, destination, length, payload.
std::vector<uint8_t> Sent(uint32_t pgn, std::vector<uint8_t> payload)
{
    // Priority 6, destination 255, and no source byte. Such a message plays from source 0: PGN
    // 127504 (0x1F210) at priority 6 gives 0x19F21000.
    std::vector<uint8_t> data = {6, uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16), 255, uint8_t(payload.size())};
    data.insert(data.end(), payload.begin(), payload.end());
    return data;
}

// The first message carries ESC as its source and twice in its payload, so the doubling must be
// undone. The 0xA0 message plays nothing and reports nothing. The 9-byte sent message splits into
// two fast-packet frames that share the time record before them, so their gap is 0. The broken
// message and the stray ESC 'x' are each reported and skipped, and both reports name record 6,
// while the last message still plays.
TEST(EblLog, MessagesPlayAsTheirFramesAtTheTimeOfTheRecordBeforeThem)
{
    constexpr int64_t At = 1'628'250'330'505'000;
    std::vector<uint8_t> broken = Received(127250, 3, 0, {1});
    const std::string ngt1Broken = Ngt1(0x93, broken);
    std::string corrupt = ngt1Broken;
    corrupt[corrupt.size() - 3] ^= 0x01;  // the checksum no longer holds
    const std::string log = TimeRecord(At) + Ngt1(0x93, Received(127250, 0x1B, 7, {0x1B, 0x10, 0x1B})) +
                            Ngt1(0xA0, {0xF2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + TimeRecord(At + 250'000) +
                            Ngt1(0x94, Sent(127504, std::vector<uint8_t>(9, 0x1B))) + corrupt +
                            std::string{Esc, 'x'} + TimeRecord(At + 500'000) + Ngt1(0x93, Received(127250, 3, 9, {7}));
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = ReaderOf(log, false, errors);
    std::vector<std::string> frames;
    std::vector<int64_t> times;
    std::vector<std::optional<int64_t>> gaps;
    LogEntry entry;
    LogReader::Result result;
    while ((result = reader->Next(entry)) == LogReader::Result::Frame) {
        frames.push_back(Text(entry.message));
        times.push_back(entry.micros);
        gaps.push_back(reader->GapMicros());
    }
    EXPECT_EQ(result, LogReader::Result::End);
    EXPECT_EQ(frames, (std::vector<std::string>{"09F1121B#1B101B", "19F21000#00091B1B1B1B1B1B",
                                                "19F21000#011B1B1BFFFFFFFF", "09F11203#07"}));
    EXPECT_EQ(times, (std::vector<int64_t>{At, At + 250'000, At + 250'000, At + 500'000}));
    EXPECT_EQ(gaps, (std::vector<std::optional<int64_t>>{std::nullopt, 250'000, 0, 250'000}));
    EXPECT_EQ(errors.str(),
              "boat.log:record 6: an NGT-1 message whose length or checksum does not hold, or one cut short; "
              "record skipped\n"
              "boat.log:record 6: ESC followed by neither ESC nor SOH; record skipped\n");
}

// With no time records, times come from each message's gateway clock. The leading 0x10 0x03 stand
// for the tail of a message already under way and are passed over without a report. The raw frames
// keep their single ESC byte.
TEST(EblLog, AnNgt1SerialLineWithoutRecordsPlaysAtTheGatewaysClock)
{
    // As a capture begins, in the middle of a message.
    const std::string log = std::string("\x10\x03", 2) + Ngt1(0x93, Received(127250, 3, 1000, {0x1B}), false) +
                            Ngt1(0x93, Received(127250, 3, 1250, {0x02}), false);
    std::ostringstream errors;
    const ReadLog read = ReadAll(*ReaderOf(log, false, errors));
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(Frames(read), (std::vector<std::string>{"09F11203#1B", "09F11203#02"}));
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].micros - read.entries[0].micros, 250'000);
}

// GapMicros().value_or(-1) writes an empty gap as -1. The second pass's first data bytes 20 and 21
// hold sequence 1 in their top three bits and the frame index in the low bits.
TEST(EblLog, ALogPlaysAgainFromItsStart)
{
    const std::string log = TimeRecord(5'000'000) + Ngt1(0x93, Received(127250, 3, 9, {7})) +
                            TimeRecord(5'100'000) + Ngt1(0x94, Sent(127504, std::vector<uint8_t>(9, 0x1B)));
    std::ostringstream errors;
    const std::unique_ptr<LogReader> reader = ReaderOf(log, false, errors);
    std::vector<std::string> passes[2];
    for (std::vector<std::string>& frames : passes) {
        LogEntry entry;
        while (reader->Next(entry) == LogReader::Result::Frame)
            frames.push_back(Text(entry.message) + " " + std::to_string(reader->GapMicros().value_or(-1)));
        ASSERT_TRUE(reader->Rewind());
    }
    EXPECT_EQ(passes[0], (std::vector<std::string>{"09F11203#07 -1", "19F21000#00091B1B1B1B1B1B 100000",
                                                   "19F21000#011B1B1BFFFFFFFF 0"}));
    // The message sent again is the identifier's next fast-packet sequence, as on the bus.
    EXPECT_EQ(passes[1], (std::vector<std::string>{"09F11203#07 -1", "19F21000#20091B1B1B1B1B1B 100000",
                                                   "19F21000#211B1B1BFFFFFFFF 0"}));
    EXPECT_EQ(errors.str(), "");
}

// The 0x94 message announces 5 payload bytes but holds 1. Strict reading stops there with
// Malformed and no "record skipped" suffix, so the valid message after it never plays and no entry
// is kept.
TEST(EblLog, StrictReadingStopsAtTheFirstBrokenRecord)
{
    const std::string log = TimeRecord(0) + Ngt1(0x94, {6, 0x10, 0xF2, 0x01, 255, 5, 1}) +
                            Ngt1(0x93, Received(127250, 3, 9, {7}));
    std::ostringstream errors;
    const ReadLog read = ReadAll(*ReaderOf(log, true, errors));
    EXPECT_EQ(read.end, LogReader::Result::Malformed);
    EXPECT_TRUE(read.entries.empty());
    EXPECT_EQ(errors.str(), "boat.log:record 2: a message to send (0x94) whose header disagrees with its length\n");
}

}  // namespace
