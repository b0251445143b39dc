#include "IconFile.h"

#include <QtEndian>

namespace {

constexpr int PaletteEntries = 16;
constexpr int IconDirectorySize = 6;
constexpr int DirectoryEntrySize = 16;
constexpr int InfoHeaderSize = 40;

void Append16(QByteArray& file, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    file.append(bytes, 2);
}

void Append32(QByteArray& file, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    file.append(bytes, 4);
}

} // namespace

QByteArray FourBitIconFile(const QImage& picture)
{
    const int width = picture.width();
    const int height = picture.height();
    // Rows of both bitmaps are padded to whole 32-bit words.
    const int colourRowBytes = (width * 4 + 31) / 32 * 4;
    const int maskRowBytes = (width + 31) / 32 * 4;
    const int pixelBytes = (colourRowBytes + maskRowBytes) * height;
    const int imageBytes = InfoHeaderSize + PaletteEntries * 4 + pixelBytes;
    const QList<QRgb> palette = picture.colorTable();

    QByteArray file;
    Append16(file, 0);
    Append16(file, 1); // an icon, not a cursor
    Append16(file, 1); // one image
    file.append(char(width));
    file.append(char(height));
    file.append(char(PaletteEntries));
    file.append(char(0));
    Append16(file, 1); // planes
    Append16(file, 4); // bits per pixel
    Append32(file, imageBytes);
    Append32(file, IconDirectorySize + DirectoryEntrySize);

    // The image's header counts the colour bitmap and the mask as one bitmap of double height.
    Append32(file, InfoHeaderSize);
    Append32(file, width);
    Append32(file, 2 * height);
    Append16(file, 1);
    Append16(file, 4);
    Append32(file, 0); // no compression
    Append32(file, pixelBytes);
    Append32(file, 0);
    Append32(file, 0);
    Append32(file, PaletteEntries);
    Append32(file, 0);
    for (int entry = 0; entry < PaletteEntries; ++entry) {
        const QRgb colour = entry < palette.size() ? palette[entry] : qRgb(0, 0, 0);
        file.append(char(qBlue(colour)));
        file.append(char(qGreen(colour)));
        file.append(char(qRed(colour)));
        file.append(char(0));
    }

    // Both bitmaps are stored bottom row first; a transparent pixel is colour 0 under a set
    // mask bit.
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(colourRowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            const int index = picture.pixelIndex(x, y);
            const int stored = qAlpha(palette[index]) == 0 ? 0 : index;
            row[x / 2] = char(row[x / 2] | (x % 2 == 0 ? stored << 4 : stored));
        }
        file.append(row);
    }
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(maskRowBytes, '\0');
        for (int x = 0; x < width; ++x)
            if (qAlpha(palette[picture.pixelIndex(x, y)]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        file.append(row);
    }
    return file;
}
