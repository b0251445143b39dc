#include "ApplicationIcon.h"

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

void Fill(QImage& icon, int left, int top, int width, int height, Ink colour)
{
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            icon.setPixel(x, y, colour);
}

// Seven segments a to g, one pixel thick, in a cell 5 wide and 9 high.
void DrawDigit(QImage& icon, int left, int top, int digit)
{
    static constexpr std::array<uint8_t, 10> LitSegments = {
        0b0111111, 0b0000110, 0b1011011, 0b1001111, 0b1100110,
        0b1101101, 0b1111101, 0b0000111, 0b1111111, 0b1101111};
    struct Bar { int x, y, width, height; };
    static constexpr std::array<Bar, 7> Bars = {{
        {1, 0, 3, 1}, {4, 1, 1, 3}, {4, 5, 1, 3}, {1, 8, 3, 1}, {0, 5, 1, 3}, {0, 1, 1, 3},
        {1, 4, 3, 1}}};
    for (size_t s = 0; s < Bars.size(); ++s)
        if (LitSegments[digit] & (1 << s))
            Fill(icon, left + Bars[s].x, top + Bars[s].y, Bars[s].width, Bars[s].height, Segment);
}

void DrawCase(QImage& icon)
{
    // A rounded square: the corners are cut by hand so that they stay crisp at this size.
    Fill(icon, 2, 0, 28, 32, Outline);
    Fill(icon, 0, 2, 32, 28, Outline);
    Fill(icon, 1, 1, 30, 30, Outline);
    Fill(icon, 2, 1, 28, 30, Casing);
    Fill(icon, 1, 2, 30, 28, Casing);
    Fill(icon, 3, 1, 26, 1, RimLight);
    Fill(icon, 2, 2, 1, 1, RimLight);
    Fill(icon, 29, 2, 1, 1, RimLight);
    Fill(icon, 1, 3, 1, 10, CasingLight);
    Fill(icon, 30, 3, 1, 10, CasingLight);
}

void DrawScreen(QImage& icon)
{
    Fill(icon, 3, 5, 26, 15, Outline);
    Fill(icon, 4, 6, 24, 13, Crystal);
    Fill(icon, 4, 6, 24, 1, CrystalShade);
    DrawDigit(icon, 7, 8, 2);
    DrawDigit(icon, 13, 8, 7);
    DrawDigit(icon, 19, 8, 0);
    Fill(icon, 25, 8, 1, 1, Segment);
}

void DrawKeys(QImage& icon)
{
    for (int left : {4, 13, 22}) {
        Fill(icon, left, 23, 6, 4, Outline);
        Fill(icon, left, 23, 6, 3, Key);
        Fill(icon, left + 1, 23, 4, 1, KeyLight);
    }
    Fill(icon, 15, 28, 2, 1, Mark);
    Fill(icon, 14, 2, 4, 2, Key);
    Fill(icon, 15, 2, 2, 1, KeyLight);
}

} // namespace

QImage DrawApplicationIcon()
{
    QImage icon(32, 32, QImage::Format_Indexed8);
    icon.setColorTable(IconPalette());
    icon.fill(Clear);
    DrawCase(icon);
    DrawScreen(icon);
    DrawKeys(icon);
    return icon;
}
