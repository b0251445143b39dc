#include "kvAffDigital.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace {

// The strip stacks its glyphs from top to bottom: minus sign, blank, then the digits 9 to 0.
constexpr int32_t GlyphCount = 12;
constexpr int32_t MinusGlyph = 0;
constexpr int32_t BlankGlyph = 1;
constexpr int32_t ZeroGlyph = 11;

int32_t GlyphIndex(char character)
{
    if (character >= '0' && character <= '9')
        return ZeroGlyph - (character - '0');
    return character == '-' ? MinusGlyph : BlankGlyph;
}

}  // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires.
static QImage LoadGlyphStrip()
{
    // The strip is compiled into a static library, whose resources are registered by hand.
    [[maybe_unused]] static const bool registered = [] {
        Q_INIT_RESOURCE(digits);
        return true;
    }();
    const QImage strip(QStringLiteral(":/DIGITS"));
    if (strip.isNull())
        throw ResourceError("Ressource DIGITS introuvable ou illisible");
    return strip.convertToFormat(QImage::Format_RGB32);
}

TkvAffDigital::TkvAffDigital(QWidget* parent)
    : QWidget(parent),
      GlyphStrip(LoadGlyphStrip()),
      GlyphWidth(GlyphStrip.width()),
      GlyphHeight(GlyphStrip.height() / GlyphCount),
      NbChiffres(5),
      Valeur(-123),
      AffZeros(false),
      Cadrage(cDroite)
{
    // An alien child paints on its parent's surface; with no background of its own, not even
    // when grabbed alone, the parent's picture stays wherever no glyph is copied.
    setAttribute(Qt::WA_NoSystemBackground);
}

void TkvAffDigital::SetNbChiffres(int32_t count)
{
    NbChiffres = std::clamp(count, 0, MaxCells);
    ImposeSize();
}

void TkvAffDigital::SetValeur(int32_t value)
{
    Valeur = value;
    repaint();
}

void TkvAffDigital::SetAffZeros(bool zeros)
{
    AffZeros = zeros;
    repaint();
}

void TkvAffDigital::SetCadrage(cdr alignment)
{
    Cadrage = alignment;
    repaint();
}

void TkvAffDigital::Inc()
{
    // Unsigned arithmetic wraps without overflow; the conversion back is modular.
    Valeur = static_cast<int32_t>(static_cast<uint32_t>(Valeur) + 1u);
    repaint();
}

void TkvAffDigital::Dec()
{
    Valeur = static_cast<int32_t>(static_cast<uint32_t>(Valeur) - 1u);
    repaint();
}

void TkvAffDigital::ImposeSize()
{
    setGeometry(x(), y(), NbChiffres * GlyphWidth, GlyphHeight);
}

void TkvAffDigital::FormatValeur(char (&text)[MaxCells + 1]) const
{
    // printf ignores the zero flag in a left-aligned field, so zeros fill only on the right.
    const char* format = Cadrage == cGauche ? "%-*d" : AffZeros ? "%0*d" : "%*d";
    std::snprintf(text, sizeof text, format, NbChiffres, Valeur);
}

void TkvAffDigital::ShownText(char (&text)[MaxCells + 1]) const
{
    FormatValeur(text);
    text[NbChiffres] = '\0';
}

void TkvAffDigital::paintEvent(QPaintEvent*)
{
    ImposeSize();

    char text[MaxCells + 1];
    FormatValeur(text);

    // A text longer than the field is drawn all the same: clipping to the control drops the
    // cells beyond its width.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int32_t i = 0; text[i] != '\0'; ++i)
        painter.drawImage(QPoint(i * GlyphWidth, 0), GlyphStrip,
                          QRect(0, GlyphIndex(text[i]) * GlyphHeight, GlyphWidth, GlyphHeight));
}
