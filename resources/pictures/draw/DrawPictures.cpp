// Draws the main window's pictures and the program's icon into the directory it is given:
// Image1.bmp, Image2.jpg and icon.ico, and for the desktop's icon themes icon.png (32 x 32) and
// icon-64.png and icon-128.png, the sizes software centres ask for.

#include "ApplicationIcon.h"
#include "AutopilotPicture.h"
#include "IconFile.h"
#include "InstrumentFront.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

// 96 dots per inch, the resolution the window's layout is measured in.
constexpr int DotsPerMetre = 3780;

bool Fail(const QString& path, const QString& reason)
{
    std::fprintf(stderr, "draw_pictures: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(reason));
    return false;
}

bool WritePicture(QImage picture, const QString& path, const char* format, int quality)
{
    picture.setDotsPerMeterX(DotsPerMetre);
    picture.setDotsPerMeterY(DotsPerMetre);
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    // JPEG pictures stay baseline: one sequential scan, standard Huffman tables.
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    return writer.write(picture) || Fail(path, writer.errorString());
}

// The icon's sizes for the desktop, besides the 32 x 32 one the program shows.
constexpr int DesktopIconSizes[] = {64, 128};

bool WriteIcon(const QImage& icon, const QString& path)
{
    QFile file(path);
    const QByteArray contents = FourBitIconFile(icon);
    return (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size())
        || Fail(path, file.errorString());
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures OUTPUT_DIRECTORY\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    // The legends need Qt's font database, which needs a platform; no display is used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    // The instrument as RGB888, which Qt's BMP writer stores at 24 bits per pixel.
    const bool written =
        WritePicture(DrawInstrumentFront().convertToFormat(QImage::Format_RGB888),
                     output.filePath("Image1.bmp"), "bmp", -1)
        && WritePicture(DrawAutopilot(), output.filePath("Image2.jpg"), "jpeg", 92)
        && WriteIcon(DrawApplicationIcon(), output.filePath("icon.ico"))
        && WritePicture(DrawApplicationIcon(), output.filePath("icon.png"), "png", -1);
    bool sizesWritten = written;
    for (int size : DesktopIconSizes)
        sizesWritten = sizesWritten
            && WritePicture(DrawApplicationIcon(size),
                            output.filePath(QStringLiteral("icon-%1.png").arg(size)), "png", -1);
    return sizesWritten ? 0 : 1;
}
