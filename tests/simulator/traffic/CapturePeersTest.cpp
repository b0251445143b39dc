// The captures of real boats in tests/data/n2k-samples, read by the simulator's log reader, against
// readers that no one here wrote: canboatjs for canboat's text and Actisense's EBL logs (its own
// splitter making the frames of whole messages), tcpdump for pcap. Every frame the simulator
// plays is the peer's, in order, but for the fast-packet sequence bits, which a message's log
// does not hold. canboatjs lies in the build, where make test installs it; without it, or
// without tcpdump, those cases are skipped.
#include "CanLog.h"
#include "ReadLog.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int PeerTimeoutMs = 60000;

const std::string Samples = VEILLE_BUS_SAMPLES;

// The lines a peer prints on standard output, once it has ended by itself.
std::vector<std::string> PeerLines(const QString& program, const QStringList& arguments)
{
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(CANBOATJS_MODULES));
    peer.setProcessEnvironment(environment);
    peer.start(program, arguments);
    if (!peer.waitForFinished(PeerTimeoutMs)) {
        peer.kill();
        peer.waitForFinished(PeerTimeoutMs);
        ADD_FAILURE() << program.toStdString() << " did not end";
        return {};
    }
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    std::istringstream output(peer.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

// A frame as candump -L writes it, the time first where `timed`: "(s.us) ID#DATA", "ID#R".
std::string CandumpText(const LogEntry& entry, bool timed)
{
    const CanMsg& m = entry.message;
    char text[64];
    int at = 0;
    if (timed)
        at = std::snprintf(text, sizeof text, "(%lld.%06lld) ", static_cast<long long>(entry.micros / 1000000),
                           static_cast<long long>(entry.micros % 1000000));
    at += std::snprintf(text + at, sizeof text - at, (m.MsgType & MsgTypeExtended) ? "%08X#" : "%03X#", m.Id);
    if (m.MsgType & MsgTypeRemote)
        std::snprintf(text + at, sizeof text - at, "R");
    for (int i = 0; i < m.Len && !(m.MsgType & MsgTypeRemote); ++i)
        at += std::snprintf(text + at, sizeof text - at, "%02X", m.Data[i]);
    return text;
}

// The frames the simulator plays of `file`, none of its records refused.
std::vector<std::string> OurFrames(const std::string& file, bool timed)
{
    std::ostringstream errors;
    const ReadLog log = ReadLogFile(Samples + "/" + file, false, errors);
    EXPECT_EQ(log.end, LogReader::Result::End);
    EXPECT_EQ(errors.str(), "");
    std::vector<std::string> frames;
    for (const LogEntry& entry : log.entries)
        frames.push_back(CandumpText(entry, timed));
    return frames;
}

// A fast-packet frame's sequence bits cleared: the top three bits of its first data byte.
std::string WithoutSequence(std::string frame)
{
    const size_t hash = frame.find('#');
    if (frame.size() >= hash + 3) {
        const int first = std::stoi(frame.substr(hash + 1, 2), nullptr, 16) & 0x1F;
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", first);
        frame.replace(hash + 1, 2, byte);
    }
    return frame;
}

// The same frames in the same order; else where they part, which a whole list would drown.
void ExpectSameFrames(const std::vector<std::string>& ours, const std::vector<std::string>& theirs)
{
    EXPECT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        if (ours[i] != theirs[i]) {
            ADD_FAILURE() << "frame " << i << ": ours " << ours[i] << ", theirs " << theirs[i];
            return;
        }
    }
}

struct CanboatjsCapture {
    const char* file;
    const char* reader;   // read-capture.js's: text, ebl or dle
    bool messages;        // whole messages, split into frames
    size_t frames;        // as many as the file's SOURCES.md entry makes them
};

TEST(CapturePeers, CanboatjsReadsTheSameFramesOfCanboatsTextAndOfEblLogs)
{
    if (!QFileInfo::exists(CANBOATJS_MODULES "/@canboat/canboatjs"))
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    const CanboatjsCapture captures[] = {
        {"simnet-tp32.raw", "text", false, 20},
        {"sample-fast.raw.txt", "text", false, 17},
        {"garmin-fake-126720.raw", "text", true, 20},
        {"pgn127504.ebl", "ebl", true, 15},
        {"pgn129538.ebl", "ebl", true, 9},
        // An NGT-1's serial line, the bytes of a YDNU-02, here on a bus of frames.
        {"ydnu-02-raymarine-ev1.dle", "dle", true, 28950},
    };
    for (const CanboatjsCapture& capture : captures) {
        SCOPED_TRACE(capture.file);
        std::vector<std::string> theirs = PeerLines(QStringLiteral(NODE_EXE),
            {QStringLiteral(CANBOATJS_SCRIPTS "/read-capture.js"), capture.reader,
             QString::fromStdString(Samples + "/" + capture.file)});
        std::vector<std::string> ours = OurFrames(capture.file, false);
        if (capture.messages) {
            for (std::string& frame : theirs)
                frame = WithoutSequence(frame);
            for (std::string& frame : ours)
                frame = WithoutSequence(frame);
        }
        EXPECT_EQ(ours.size(), capture.frames);
        ExpectSameFrames(ours, theirs);
    }
}

// tcpdump prints each record of an unknown link type as its time and its bytes in hexadecimal:
//   1669809689.869107 UNSUPPORTED
//   	0x0000:  89f1 1217 0800 0000 0052 9cff 7fff 7ffd  .........R......
// written here as candump lines: the identifier and its flags big-endian, the length, three
// bytes of padding, the data. Error frames, which the simulator does not play, are left out.
std::vector<std::string> TcpdumpFrames(const std::string& file)
{
    std::vector<std::string> frames;
    std::string time;
    const QStringList arguments = {"-r", QString::fromStdString(file), "-tt", "-nn"};
    for (const std::string& line : PeerLines(QStringLiteral("tcpdump"), arguments)) {
        if (!line.starts_with('\t')) {
            time = line.substr(0, line.find(' '));
            continue;
        }
        // The hexadecimal between the offset's "0x0000:  " and the two spaces before the text.
        const size_t from = line.find(":  ") + 3;
        std::istringstream words(line.substr(from, line.find("  ", from) - from));
        std::string bytes;
        for (std::string word; words >> word;)
            bytes += word;
        const uint32_t flagged = static_cast<uint32_t>(std::stoul(bytes.substr(0, 8), nullptr, 16));
        const size_t length = std::stoul(bytes.substr(8, 2), nullptr, 16);
        if (flagged & 0x20000000)
            continue;
        const bool extended = flagged & 0x80000000;
        char id[16];
        std::snprintf(id, sizeof id, extended ? "%08X#" : "%03X#", flagged & (extended ? 0x1FFFFFFF : 0x7FF));
        std::string data = (flagged & 0x40000000) ? "R" : bytes.substr(16, 2 * length);
        for (char& c : data)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        frames.push_back("(" + time + ") " + id + data);
    }
    return frames;
}

TEST(CapturePeers, TcpdumpReadsTheSameFramesAtTheSameTimesOfAPcapCapture)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty())
        GTEST_SKIP() << "tcpdump is not installed: make deps installs it";
    const std::vector<std::string> theirs = TcpdumpFrames(Samples + "/can0-2.pcap");
    const std::vector<std::string> ours = OurFrames("can0-2.pcap", true);
    EXPECT_EQ(ours.size(), 47166u);
    ExpectSameFrames(ours, theirs);
}

}  // namespace
