#include "ApplicationIcon.h"

#include <algorithm>
#include <array>

namespace {

constexpr int PaletteSize = 16;

enum Ink : uint {
    Clear, Outline, Casing, CasingLight, RimLight, Crystal, CrystalShade, Segment, Key, KeyLight,
    Mark
};

QList<QRgb> IconPalette()
{
    QList<QRgb> palette(PaletteSize, qRgb(0, 0, 0));
    palette[Clear] = qRgba(0, 0, 0, 0);
    palette[Outline] = qRgb(12, 13, 14);
    palette[Casing] = qRgb(34, 37, 40);
    palette[CasingLight] = qRgb(54, 58, 63);
    palette[RimLight] = qRgb(98, 104, 110);
    palette[Crystal] = qRgb(178, 197, 169);
    palette[CrystalShade] = qRgb(120, 136, 114);
    palette[Segment] = qRgb(18, 24, 18);
    palette[Key] = qRgb(76, 81, 87);
    palette[KeyLight] = qRgb(138, 144, 150);
    palette[Mark] = qRgb(206, 58, 46);
    return palette;
}

// The icon being drawn: positions and sizes are in cells of the grid, each cell `unit` pixels.
struct Canvas {
    QImage& image;
    int unit;

    void Pixels(int left, int top, int width, int height, Ink colour)
    {
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                image.setPixel(x, y, colour);
    }

    void Fill(int left, int top, int width, int height, Ink colour)
    {
        Pixels(left * unit, top * unit, width * unit, height * unit, colour);
    }

    // A rectangle whose four corners are cut at 45 degrees, `cut` cells along each side: cut
    // pixel by pixel, so that the corners stay crisp at every size.
    void FillCutCorners(int left, int top, int width, int height, int cut, Ink colour)
    {
        const int x0 = left * unit, y0 = top * unit, w = width * unit, h = height * unit;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::min(x, w - 1 - x) + std::min(y, h - 1 - y) >= cut * unit)
                    image.setPixel(x0 + x, y0 + y, colour);
    }
};

// Seven segments a to g, one cell thick, in a cell 5 wide and 9 high. From four pixels a cell on,
// a pixel parts neighbouring segments, as on a liquid-crystal readout; below that it would eat
// half a segment's end.
void DrawDigit(Canvas& icon, int left, int top, int digit)
{
    static constexpr std::array<uint8_t, 10> LitSegments = {
        0b0111111, 0b0000110, 0b1011011, 0b1001111, 0b1100110,
        0b1101101, 0b1111101, 0b0000111, 0b1111111, 0b1101111};
    struct Bar { int x, y, width, height; };
    static constexpr std::array<Bar, 7> Bars = {{
        {1, 0, 3, 1}, {4, 1, 1, 3}, {4, 5, 1, 3}, {1, 8, 3, 1}, {0, 5, 1, 3}, {0, 1, 1, 3},
        {1, 4, 3, 1}}};
    const int u = icon.unit;
    const int gap = u >= 4 ? 1 : 0;
    for (size_t s = 0; s < Bars.size(); ++s) {
        if (!(LitSegments[digit] & (1 << s)))
            continue;
        const Bar& bar = Bars[s];
        const bool across = bar.width > bar.height;
        icon.Pixels((left + bar.x) * u + (across ? gap : 0), (top + bar.y) * u + (across ? 0 : gap),
                    bar.width * u - (across ? 2 * gap : 0), bar.height * u - (across ? 0 : 2 * gap),
                    Segment);
    }
}

void DrawCase(Canvas& icon)
{
    icon.FillCutCorners(0, 0, 32, 32, 2, Outline);
    icon.FillCutCorners(1, 1, 30, 30, 1, Casing);
    icon.Fill(3, 1, 26, 1, RimLight);
    icon.Fill(2, 2, 1, 1, RimLight);
    icon.Fill(29, 2, 1, 1, RimLight);
    icon.Fill(1, 3, 1, 10, CasingLight);
    icon.Fill(30, 3, 1, 10, CasingLight);
}

void DrawScreen(Canvas& icon)
{
    icon.Fill(3, 5, 26, 15, Outline);
    icon.Fill(4, 6, 24, 13, Crystal);
    icon.Fill(4, 6, 24, 1, CrystalShade);
    DrawDigit(icon, 7, 8, 2);
    DrawDigit(icon, 13, 8, 7);
    DrawDigit(icon, 19, 8, 0);
    icon.Fill(25, 8, 1, 1, Segment);
}

void DrawKeys(Canvas& icon)
{
    for (int left : {4, 13, 22}) {
        icon.Fill(left, 23, 6, 4, Outline);
        icon.Fill(left, 23, 6, 3, Key);
        icon.Fill(left + 1, 23, 4, 1, KeyLight);
    }
    icon.Fill(15, 28, 2, 1, Mark);
    icon.Fill(14, 2, 4, 2, Key);
    icon.Fill(15, 2, 2, 1, KeyLight);
}

} // namespace

QImage DrawApplicationIcon(int size)
{
    QImage image(size, size, QImage::Format_Indexed8);
    image.setColorTable(IconPalette());
    image.fill(Clear);
    Canvas icon{image, size / IconGrid};
    DrawCase(icon);
    DrawScreen(icon);
    DrawKeys(icon);
    return image;
}
