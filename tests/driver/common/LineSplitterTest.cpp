// The line reader that every link shares: the same lines however the bytes arrive, a line too
// long let go whole without losing the next, and the two ends of a serial adapter's answers.
#include "LineSplitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t MaxLength = 151;

struct Line {
    std::string text;
    char end;
    bool operator==(const Line&) const = default;
};

// Feeds `bytes` in pieces of at most `piece` bytes, as reads may bring them; `tooLong` counts the
// lines let go.
std::vector<Line> Split(LineSplitter& splitter, std::string_view bytes, size_t piece, size_t* tooLong = nullptr)
{
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const size_t count = std::min({piece, bytes.size(), splitter.SpaceSize()});
        std::memcpy(splitter.Space(), bytes.data(), count);
        const size_t letGo =
            splitter.Take(count, [&](std::string_view line, char end) { lines.push_back({std::string(line), end}); });
        if (tooLong != nullptr)
            *tooLong += letGo;
        bytes.remove_prefix(count);
    }
    return lines;
}

std::vector<std::string> Texts(const std::vector<Line>& lines)
{
    std::vector<std::string> texts;
    for (const Line& line : lines)
        texts.push_back(line.text);
    return texts;
}

TEST(LineSplitter, GivesTheSameLinesHoweverTheBytesArrive)
{
    const std::string bytes = "connect:can0\ncan0:5##\n\n" + std::string(MaxLength, 'a') + "\nlast\n";
    const std::vector<std::string> expected = {"connect:can0", "can0:5##", "", std::string(MaxLength, 'a'), "last"};
    for (size_t piece : {size_t(1), size_t(7), MaxLength, LineSplitter::BufferSize}) {
        LineSplitter splitter(MaxLength, '\n');
        EXPECT_EQ(Texts(Split(splitter, bytes, piece)), expected) << piece;
    }
}

// However long a line, none of it is handed on, whatever its first characters would make for a
// parser, and the next line comes whole.
TEST(LineSplitter, LetsGoOfALineTooLongWholeAndKeepsTheNext)
{
    for (size_t length : {MaxLength + 1, MaxLength + 2, LineSplitter::BufferSize, size_t(1) << 20}) {
        for (size_t piece : {size_t(1), size_t(1000), LineSplitter::BufferSize}) {
            if (piece == 1 && length > LineSplitter::BufferSize)
                continue;
            LineSplitter splitter(MaxLength, '\n');
            const std::string tooLong = "5##" + std::string(length - 3, '7');
            size_t letGo = 0;
            const std::vector<Line> lines = Split(splitter, "5##\n" + tooLong + "\n6##\n", piece, &letGo);
            EXPECT_EQ(lines, (std::vector<Line>{{"5##", '\n'}, {"6##", '\n'}})) << length << " in pieces of " << piece;
            EXPECT_EQ(letGo, 1u) << "counted once, for those who count what they refuse";
        }
    }
}

// An slcan adapter's stream: CR-ended answers and frames, a lone BEL for a refusal, noise and NUL
// bytes inside lines as they come, '\n' an ordinary character, and a line too long let go.
TEST(LineSplitter, EndsLinesAtEitherOfTwoCharacters)
{
    const std::string bytes = std::string("\r\aT0CF00400811\r\a\aF00\r") + "x\ny" + std::string(1, '\0') + "\r" +
                              std::string(40, '1') + "\aV1013\r";
    const std::vector<Line> expected = {{"", '\r'},
                                        {"", '\a'},
                                        {"T0CF00400811", '\r'},
                                        {"", '\a'},
                                        {"", '\a'},
                                        {"F00", '\r'},
                                        {std::string("x\ny") + '\0', '\r'},
                                        {"V1013", '\r'}};
    for (size_t piece : {size_t(1), size_t(3), LineSplitter::BufferSize}) {
        LineSplitter splitter(30, '\r', '\a');
        EXPECT_EQ(Split(splitter, bytes, piece), expected) << piece;
    }
}

}  // namespace
