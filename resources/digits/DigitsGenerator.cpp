// Draws the digit strip DIGITS from its segment table and writes it as a 24-bit BMP file: twelve
// seven-segment glyphs of 60 x 99 pixels stacked from top to bottom, black lit segments on the
// pale grey-green of an unlit liquid-crystal window. This table is the strip's one source.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int GlyphWidth = 60;
constexpr int GlyphHeight = 99;
constexpr int GlyphCount = 12;
constexpr int StripHeight = GlyphHeight * GlyphCount;

struct Point {
    int x, y;
};

// Corners in order around each segment, in the glyph's own pixel coordinates (a pixel's centre
// has integer coordinates). Segments are named a to g, the usual seven-segment way.
using Segment = std::array<Point, 8>;
constexpr std::array<Segment, 7> Segments = {{
    {{{13, 5}, {46, 5}, {49, 8}, {49, 9}, {42, 16}, {17, 16}, {10, 9}, {10, 8}}},          // a, top
    {{{51, 11}, {52, 11}, {55, 14}, {55, 43}, {52, 46}, {51, 46}, {43, 38}, {43, 19}}},    // b, upper right
    {{{51, 51}, {52, 51}, {55, 54}, {55, 83}, {52, 86}, {51, 86}, {43, 78}, {43, 59}}},    // c, lower right
    {{{18, 80}, {41, 80}, {49, 88}, {49, 89}, {46, 92}, {13, 92}, {10, 89}, {10, 88}}},    // d, bottom
    {{{7, 51}, {8, 51}, {16, 59}, {16, 78}, {8, 86}, {7, 86}, {4, 83}, {4, 54}}},          // e, lower left
    {{{7, 11}, {8, 11}, {16, 19}, {16, 38}, {8, 46}, {7, 46}, {4, 43}, {4, 14}}},          // f, upper left
    {{{15, 43}, {44, 43}, {49, 48}, {49, 49}, {44, 54}, {15, 54}, {10, 49}, {10, 48}}},    // g, middle
}};

// Lit segments of each glyph, in strip order: minus sign, blank, then the digits 9 down to 0.
constexpr std::array<const char*, GlyphCount> LitSegments = {
    "g", "", "abcdfg", "abcdefg", "abc", "acdefg", "acdfg", "bcfg", "abcdg", "abdeg", "bc", "abcdef"};

struct Colour {
    uint8_t red, green, blue;
};
constexpr Colour Background = {178, 197, 169};
constexpr Colour Lit = {0, 0, 0};

bool OnEdge(Point p, Point from, Point to)
{
    const long cross = long{to.x - from.x} * (p.y - from.y) - long{to.y - from.y} * (p.x - from.x);
    return cross == 0 && p.x >= std::min(from.x, to.x) && p.x <= std::max(from.x, to.x)
           && p.y >= std::min(from.y, to.y) && p.y <= std::max(from.y, to.y);
}

// Inside or on the border, in exact integer arithmetic (even-odd rule for the inside).
bool Covers(const Segment& segment, Point p)
{
    bool inside = false;
    for (size_t i = 0; i < segment.size(); ++i) {
        const Point from = segment[i];
        const Point to = segment[(i + 1) % segment.size()];
        if (OnEdge(p, from, to))
            return true;
        if ((from.y > p.y) != (to.y > p.y)) {
            // The edge crosses the pixel's row; does it cross to the right of the centre?
            const long dy = to.y - from.y;
            const long side = long{p.x - from.x} * dy - long{p.y - from.y} * (to.x - from.x);
            if ((dy > 0 && side < 0) || (dy < 0 && side > 0))
                inside = !inside;
        }
    }
    return inside;
}

bool IsLit(int glyph, Point p)
{
    for (const char* name = LitSegments[glyph]; *name != '\0'; ++name)
        if (Covers(Segments[*name - 'a'], p))
            return true;
    return false;
}

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A BMP file: the 14-byte file header, then the 40-byte information header of a Windows bitmap,
// then the rows bottom-up, blue-green-red, each a whole number of 4-byte words.
std::vector<uint8_t> StripBitmap()
{
    constexpr uint32_t RowBytes = (GlyphWidth * 3 + 3) / 4 * 4;
    constexpr uint32_t PixelBytes = RowBytes * StripHeight;
    constexpr uint32_t HeadersBytes = 14 + 40;
    constexpr uint32_t PixelsPerMetre = 3780;

    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutLittleEndian(out, HeadersBytes + PixelBytes, 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, HeadersBytes, 4);

    PutLittleEndian(out, 40, 4);
    PutLittleEndian(out, GlyphWidth, 4);
    PutLittleEndian(out, StripHeight, 4);
    PutLittleEndian(out, 1, 2);   // planes
    PutLittleEndian(out, 24, 2);  // bits per pixel
    PutLittleEndian(out, 0, 4);   // no compression
    PutLittleEndian(out, PixelBytes, 4);
    PutLittleEndian(out, PixelsPerMetre, 4);
    PutLittleEndian(out, PixelsPerMetre, 4);
    PutLittleEndian(out, 0, 4);  // no colour table
    PutLittleEndian(out, 0, 4);

    for (int row = StripHeight - 1; row >= 0; --row) {
        const int glyph = row / GlyphHeight;
        for (int x = 0; x < GlyphWidth; ++x) {
            const Colour c = IsLit(glyph, {x, row % GlyphHeight}) ? Lit : Background;
            out.push_back(c.blue);
            out.push_back(c.green);
            out.push_back(c.red);
        }
        out.resize(out.size() + RowBytes - GlyphWidth * 3, 0);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> bitmap = StripBitmap();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bitmap.data(), 1, bitmap.size(), file) == bitmap.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
