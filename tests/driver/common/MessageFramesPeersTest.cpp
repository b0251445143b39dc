// Our message frames against canboatjs, which no one here wrote: its splitter (encodeCandump3)
// makes the same frames of real messages, byte for byte but for the fast-packet sequence bits,
// and its PGN database calls fast-packet exactly the PGNs our table does. canboatjs lies in the
// build, where make test installs it; without it these tests are skipped.
#include "FrameTexts.h"
#include "MessageFrames.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sstream>

namespace {

constexpr int NodeTimeoutMs = 30000;

bool HaveCanboatjs() { return QFileInfo::exists(CANBOATJS_MODULES "/@canboat/canboatjs"); }

// The lines that a script of tests/support/canboatjs prints, once it has ended by itself.
std::vector<std::string> CanboatjsLines(const char* script, const QStringList& arguments)
{
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(CANBOATJS_MODULES));
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral(NODE_EXE), QStringList{QStringLiteral(CANBOATJS_SCRIPTS "/") + script} + arguments);
    if (!node.waitForFinished(NodeTimeoutMs)) {
        node.kill();
        node.waitForFinished(NodeTimeoutMs);
        ADD_FAILURE() << script << " did not end";
        return {};
    }
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    std::istringstream output(node.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

// `text` in our form: upper-case, and the fast-packet sequence bits cleared where `fastPacket`.
std::string Comparable(std::string text, bool fastPacket)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (fastPacket && text.size() >= 11) {
        const int first = HexDigitValue(text[9]) & 0x1;
        text[9] = static_cast<char>('0' + first);
    }
    return text;
}

struct RealMessage {
    const char* what;
    uint32_t pgn;
    uint8_t priority;
    uint8_t source;
    uint8_t destination;
    const char* payload;
};

// From tests/data/n2k-samples: ydnu-02-raymarine-ev1.dle and ikonvert.log.
const RealMessage RealMessages[] = {
    {"heading, one frame", 127250, 2, 3, 255, "d82db40000000001"},
    {"ISO request to device 1", 59904, 6, 4, 1, "00ee00"},
    {"proprietary fast-packet, 7 bytes", 126720, 7, 204, 255, "3b9ff081900003"},
    {"proprietary fast-packet, 13 bytes", 126720, 7, 204, 255, "3b9ff0818436e79f42000e0208"},
    {"group function to device 204, 21 bytes", 126208, 3, 0, 204, "0000ef01ffffffffffff04013b070304046c052350"},
    {"heading control, 21 bytes", 127237, 2, 172, 255, "3cc21f270affffffffffffffffff7fff7fff7fffff"},
    {"GNSS position, 43 bytes", 129029, 3, 2, 255,
     "509f456ef89a23ffffffffffffff7fffffffffffffff7fffffffffffffff7f00fc0088138813000000000100000000"},
    {"AIS static data, 75 bytes", 129794, 6, 43, 255,
     "05fa9d030ea1658300324a514a3620204b4152495353412020202020202020202020202021e80378000a006603000040b50325ae01"
     "4c414e4753544f4e4520202020202020202020200401ff"},
    {"GNSS satellites in view, 110 bytes", 129540, 6, 2, 255,
     "50fc0c08000000000000ffffff7ff006000000000000ffffff7ff005000000000000ffffff7ff01e00000000280affffff7ff107"
     "000000000000ffffff7ff00200000000f00affffff7ff11a000000000000ffffff7ff01c000000000000ffffff7ff00900000000"
     "0000ffffff7ff010000000000000ffffff7ff01d000000000000ffffff7ff089000000000000ffffff7ff0"},
    {"product information, 134 bytes", 126996, 6, 3, 255,
     "140503224e4d4541203230303020436f6d7061737320202020202020202020202020202076303030382031332f31322f31362020"
     "76303030322032392f30392f31362020413530353020202020202020202020202020202020202020202020202020202031343733"
     "342020202020202020202020202020202020202020202020202020200101"},
};

QString Argument(const RealMessage& m)
{
    return QStringLiteral("%1,%2,%3,%4,%5").arg(m.pgn).arg(m.priority).arg(m.source).arg(m.destination).arg(m.payload);
}

std::span<const CanMsg> OursOf(MessageFrames& splitter, const RealMessage& m, std::vector<uint8_t>& payload)
{
    payload = Bytes(m.payload);
    return splitter.Split({m.priority, m.pgn, m.source, m.destination, payload.data(), payload.size()});
}

TEST(CanboatjsSplitter, RealMessagesMakeTheSameFramesButForTheSequenceBits)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    QStringList arguments;
    for (const RealMessage& m : RealMessages)
        arguments << Argument(m);
    const std::vector<std::string> lines = CanboatjsLines("split-messages.js", arguments);
    ASSERT_EQ(lines.size(), std::size(RealMessages));
    MessageFrames splitter;
    for (size_t k = 0; k < lines.size(); ++k) {
        const RealMessage& m = RealMessages[k];
        std::vector<uint8_t> payload;
        const std::span<const CanMsg> ours = OursOf(splitter, m, payload);
        const bool fastPacket = ours.size() > 1;
        std::vector<std::string> theirs;
        std::istringstream frames(lines[k]);
        for (std::string frame; frames >> frame;)
            theirs.push_back(Comparable(frame, fastPacket));
        std::vector<std::string> ourTexts;
        for (const std::string& text : FrameTexts(ours))
            ourTexts.push_back(Comparable(text, fastPacket));
        EXPECT_EQ(ourTexts, theirs) << m.what;
    }
}

// canboatjs splits by length alone (and 126720): a fast-packet PGN's eight bytes, which the bus
// carried in two frames as the capture shows, it writes as one frame.
TEST(CanboatjsSplitter, AFastPacketPgnOfEightBytesIsOneFrameToItTwoOnTheBus)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    const RealMessage m = {"group function to device 0, 8 bytes", 126208, 3, 204, 0, "0263ff0000040000"};
    const std::vector<std::string> lines = CanboatjsLines("split-messages.js", {Argument(m)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Comparable(lines[0], false), "0DED00CC#0263FF0000040000");
    MessageFrames splitter;
    std::vector<uint8_t> payload;
    EXPECT_EQ(FrameTexts(OursOf(splitter, m, payload)),
              (std::vector<std::string>{"0DED00CC#00080263FF000004", "0DED00CC#010000FFFFFFFFFF"}));
}

TEST(CanboatjsDatabase, ItsFastPacketPgnsAreOursAndNoOther)
{
    if (!HaveCanboatjs())
        GTEST_SKIP() << "canboatjs is not installed in the build: make test installs it";
    const std::vector<std::string> lines = CanboatjsLines("fast-pgns.js", {});
    size_t fast = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string kind;
        uint32_t pgn = 0;
        fields >> kind >> pgn;
        EXPECT_EQ(IsFastPacketPgn(pgn), kind == "fast") << line;
        fast += kind == "fast";
    }
    EXPECT_GT(fast, 150u) << "canboat's database as canboatjs carries it";
}

}  // namespace
