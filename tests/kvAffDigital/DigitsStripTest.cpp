// The digit strip as the program loads it, checked against the facts of its design rather than
// against a second copy of its drawing: file format, colours, margins, segment shapes and gaps,
// and the order of its twelve glyphs.
#include <QFile>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>

static void RegisterDigits() { Q_INIT_RESOURCE(digits); }

namespace {

constexpr int GlyphWidth = 60;
constexpr int GlyphHeight = 99;
constexpr int GlyphCount = 12;
const QRgb Background = qRgb(178, 197, 169);
const QRgb Black = qRgb(0, 0, 0);

// The black pixels of one glyph, or of one segment.
struct Mask {
    std::bitset<GlyphWidth * GlyphHeight> bits;

    bool At(int x, int y) const { return bits[y * GlyphWidth + x]; }
    void Set(int x, int y) { bits[y * GlyphWidth + x] = true; }

    Mask operator|(const Mask& other) const { return {bits | other.bits}; }
    Mask operator-(const Mask& other) const { return {bits & ~other.bits}; }
    bool operator==(const Mask& other) const = default;

    template <typename Visit>
    void ForEachLit(Visit visit) const
    {
        for (int y = 0; y < GlyphHeight; ++y)
            for (int x = 0; x < GlyphWidth; ++x)
                if (At(x, y))
                    visit(x, y);
    }

    Mask Rows(int first, int last) const
    {
        Mask part;
        ForEachLit([&](int x, int y) {
            if (y >= first && y <= last)
                part.Set(x, y);
        });
        return part;
    }

    QRect Bounds() const
    {
        QRect bounds;
        ForEachLit([&](int x, int y) { bounds |= QRect(x, y, 1, 1); });
        return bounds;
    }

    // Mirrored about the glyph's vertical centre line.
    Mask Mirrored() const
    {
        Mask mirror;
        ForEachLit([&](int x, int y) { mirror.Set(GlyphWidth - 1 - x, y); });
        return mirror;
    }

    Mask MovedDown(int rows) const
    {
        Mask moved;
        ForEachLit([&](int x, int y) {
            if (y + rows < GlyphHeight)
                moved.Set(x, y + rows);
        });
        return moved;
    }
};

// The fewest background pixels between two masks along any row (or, transposed, any column).
int NarrowestGap(const Mask& s, const Mask& t, bool alongColumns)
{
    const int lines = alongColumns ? GlyphWidth : GlyphHeight;
    const int length = alongColumns ? GlyphHeight : GlyphWidth;
    auto at = [&](const Mask& m, int line, int i) { return alongColumns ? m.At(line, i) : m.At(i, line); };
    int narrowest = length;
    for (int line = 0; line < lines; ++line)
        for (int i = 0; i < length; ++i)
            for (int j = 0; j < length; ++j)
                if (at(s, line, i) && at(t, line, j))
                    narrowest = std::min(narrowest, std::abs(i - j) - 1);
    return narrowest;
}

class DigitsStrip : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterDigits();
        QFile file(QStringLiteral(":/DIGITS"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        strip = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
    }

    static uint32_t Field(int offset, int size)
    {
        uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
        return value;
    }

    static Mask Glyph(int index)
    {
        Mask mask;
        for (int y = 0; y < GlyphHeight; ++y)
            for (int x = 0; x < GlyphWidth; ++x)
                if (strip.pixel(x, index * GlyphHeight + y) == Black)
                    mask.Set(x, y);
        return mask;
    }

    static Mask Digit(int d) { return Glyph(11 - d); }

    // Each segment alone, cut out of glyphs that differ by it.
    struct Segments {
        Mask a, b, c, d, e, f, g;
    };
    static Segments Cut()
    {
        Segments s;
        s.g = Glyph(0);
        const Mask right = Digit(1);
        s.b = right.Rows(0, GlyphHeight / 2 - 1);
        s.c = right.Rows(GlyphHeight / 2, GlyphHeight - 1);
        s.a = Digit(7) - right;
        s.f = Digit(4) - right - s.g;
        s.d = Digit(3) - Digit(7) - s.g;
        s.e = Digit(8) - Digit(9);
        return s;
    }

    static inline QByteArray bytes;
    static inline QImage strip;
};

TEST_F(DigitsStrip, IsA24BitBitmapOfTwelveGlyphsStackedTopToBottom)
{
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), "BM");
    EXPECT_EQ(Field(14, 4), 40u) << "information header size";
    EXPECT_EQ(Field(18, 4), 60u) << "width";
    EXPECT_EQ(Field(22, 4), 1188u) << "height, positive: rows stored bottom-up";
    EXPECT_EQ(Field(26, 2), 1u) << "planes";
    EXPECT_EQ(Field(28, 2), 24u) << "bits per pixel";
    EXPECT_EQ(Field(30, 4), 0u) << "compression";
    EXPECT_EQ(Field(38, 4), 3780u) << "pixels per metre across";
    EXPECT_EQ(Field(42, 4), 3780u) << "pixels per metre down";
    EXPECT_EQ(Field(46, 4), 0u) << "colour table";
    EXPECT_EQ(Field(10, 4), 54u) << "pixels right after the headers";
    EXPECT_EQ(bytes.size(), 54 + 180 * 1188);
    EXPECT_EQ(strip.size(), QSize(GlyphWidth, GlyphHeight * GlyphCount));
}

TEST_F(DigitsStrip, HoldsOnlyTheBackgroundAndBlack)
{
    int blacks = 0;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x) {
            const QRgb pixel = strip.pixel(x, y);
            ASSERT_TRUE(pixel == Background || pixel == Black) << "pixel " << x << "," << y;
            blacks += pixel == Black;
        }
    EXPECT_GT(blacks, 0);
}

TEST_F(DigitsStrip, MarginsAreAlwaysBackground)
{
    const QRect drawable(4, 5, 52, 88);  // columns 4 to 55, rows 5 to 92
    for (int k = 0; k < GlyphCount; ++k) {
        const Mask glyph = Glyph(k);
        for (int y = 0; y < GlyphHeight; ++y)
            for (int x = 0; x < GlyphWidth; ++x)
                if (!drawable.contains(x, y))
                    ASSERT_FALSE(glyph.At(x, y)) << "glyph " << k << " at " << x << "," << y;
    }
}

TEST_F(DigitsStrip, EveryGlyphIsTheUnionOfItsLitSegments)
{
    const Segments s = Cut();
    const Mask none;
    // Digit d sits at glyph index 11 - d.
    const Mask digits[10] = {
        s.a | s.b | s.c | s.d | s.e | s.f,        s.b | s.c,
        s.a | s.b | s.d | s.e | s.g,              s.a | s.b | s.c | s.d | s.g,
        s.b | s.c | s.f | s.g,                    s.a | s.c | s.d | s.f | s.g,
        s.a | s.c | s.d | s.e | s.f | s.g,        s.a | s.b | s.c,
        s.a | s.b | s.c | s.d | s.e | s.f | s.g,  s.a | s.b | s.c | s.d | s.f | s.g,
    };
    EXPECT_EQ(Glyph(0), s.g) << "minus sign";
    EXPECT_EQ(Glyph(1), none) << "blank";
    for (int d = 0; d <= 9; ++d)
        EXPECT_EQ(Glyph(11 - d), digits[d]) << "digit " << d;
    for (const Mask* segment : {&s.a, &s.b, &s.c, &s.d, &s.e, &s.f, &s.g})
        EXPECT_NE(*segment, none);
}

TEST_F(DigitsStrip, SegmentsHaveTheirSizesAndSymmetries)
{
    const Segments s = Cut();
    for (const Mask* vertical : {&s.b, &s.c, &s.e, &s.f})
        EXPECT_EQ(vertical->Bounds().size(), QSize(13, 36));
    EXPECT_EQ(s.a.Bounds().height(), 12);
    EXPECT_EQ(s.g.Bounds().height(), 12);
    EXPECT_EQ(s.d.Bounds().height(), 13);
    EXPECT_EQ(s.b, s.f.Mirrored());
    EXPECT_EQ(s.c, s.b.MovedDown(40));
    EXPECT_EQ(s.e, s.f.MovedDown(40));
}

TEST_F(DigitsStrip, MeetingSegmentsArePartedByThreePixelDiagonalGaps)
{
    const Segments s = Cut();
    const struct {
        const char* names;
        const Mask& first;
        const Mask& second;
    } meetings[] = {{"a-b", s.a, s.b}, {"a-f", s.a, s.f}, {"b-g", s.b, s.g}, {"f-g", s.f, s.g},
                    {"c-g", s.c, s.g}, {"e-g", s.e, s.g}, {"c-d", s.c, s.d}, {"d-e", s.d, s.e}};
    // A diagonal gap is as narrow along the rows as along the columns.
    for (const auto& m : meetings) {
        EXPECT_EQ(NarrowestGap(m.first, m.second, false), 3) << m.names << " along rows";
        EXPECT_EQ(NarrowestGap(m.first, m.second, true), 3) << m.names << " along columns";
    }
}

}  // namespace
