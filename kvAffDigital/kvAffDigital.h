// TkvAffDigital: one signed 32-bit value shown as a row of seven-segment liquid-crystal digits.
// Every character is a glyph of the digit strip DIGITS copied unchanged into its cell; the
// control draws nothing else, so the picture behind it shows wherever no glyph lands.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <stdexcept>

// A bitmap resource of the program that is missing or cannot be read.
class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TkvAffDigital : public QWidget {
    Q_OBJECT
    // Read straight from the fields, written through the Set operations. A window design keeps
    // every value the designer sets, a 0 included (Designer saves what was changed, whatever its
    // value), so a reloaded design never falls back to the construction values.
    Q_PROPERTY(int NbChiffres MEMBER NbChiffres WRITE SetNbChiffres DESIGNABLE true STORED true)
    Q_PROPERTY(int Valeur MEMBER Valeur WRITE SetValeur DESIGNABLE true STORED true)
    Q_PROPERTY(bool AffZeros MEMBER AffZeros WRITE SetAffZeros DESIGNABLE true STORED true)
    Q_PROPERTY(cdr Cadrage MEMBER Cadrage WRITE SetCadrage DESIGNABLE true STORED true)

public:
    // Alignment of the number in its field.
    enum cdr : uint8_t { cDroite = 0, cGauche = 1 };
    Q_ENUM(cdr)

    // The text of a field holds at most this many characters, so the cell count is kept
    // between 0 and this: a negative count shows nothing, a larger one shows this many cells.
    static constexpr int32_t MaxCells = 51;

    // Throws ResourceError when DIGITS is missing or unreadable; nothing is then made.
    explicit TkvAffDigital(QWidget* parent = nullptr);

    // Stores the cell count and resizes to it at the same position; Qt redraws the old and the
    // new area in its ordinary paint cycle.
    void SetNbChiffres(int32_t count);
    // These store and repaint at once, even when the value is unchanged.
    void SetValeur(int32_t value);
    void SetAffZeros(bool zeros);
    void SetCadrage(cdr alignment);
    // One more or one less, wrapping around at the ends of the 32-bit range.
    void Inc();
    void Dec();

    // What the cells show, left to right, blanks included: the value's text cut to the cell
    // count. For those who read the screen without seeing the glyphs.
    void ShownText(char (&text)[MaxCells + 1]) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ImposeSize();
    // The value's text in its field, longer than the field when the value needs more room.
    void FormatValeur(char (&text)[MaxCells + 1]) const;

    const QImage GlyphStrip;
    const int32_t GlyphWidth;
    const int32_t GlyphHeight;
    int32_t NbChiffres;
    int32_t Valeur;
    bool AffZeros;
    cdr Cadrage;
};
