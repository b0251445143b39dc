// The pictures and the icon as the window receives them: from the program's resources.

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QRect LcdWindow(QPoint(43, 69), QPoint(242, 211));
const QRgb LiquidCrystal = qRgb(178, 197, 169);

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 Little16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 Little32(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 Big16(const QByteArray& bytes, int at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

int CountPixels(const QImage& picture, const QList<QPoint>& where, bool liquidCrystalWanted)
{
    int count = 0;
    for (const QPoint& pixel : where)
        count += (qRgb(qRed(picture.pixel(pixel)), qGreen(picture.pixel(pixel)),
                       qBlue(picture.pixel(pixel))) == LiquidCrystal) == liquidCrystalWanted;
    return count;
}

QList<QPoint> Inside(const QRect& area)
{
    QList<QPoint> pixels;
    for (int Y = area.top(); Y <= area.bottom(); ++Y)
        for (int X = area.left(); X <= area.right(); ++X)
            pixels.append(QPoint(X, Y));
    return pixels;
}

QList<QPoint> Border(const QRect& area)
{
    QList<QPoint> pixels;
    for (const QPoint& pixel : Inside(area))
        if (pixel.x() == area.left() || pixel.x() == area.right() || pixel.y() == area.top()
            || pixel.y() == area.bottom())
            pixels.append(pixel);
    return pixels;
}

struct JpegLayout {
    bool startsWithJfif = false;
    QList<int> frameMarkers;
    int precision = 0;
    int width = 0;
    int height = 0;
};

// Walks the marker segments up to the first scan.
JpegLayout ReadJpegLayout(const QByteArray& file)
{
    JpegLayout layout;
    if (file.size() < 4 || uchar(file[0]) != 0xFF || uchar(file[1]) != 0xD8)
        return layout;
    for (int at = 2; at + 4 <= file.size() && uchar(file[at]) == 0xFF;
         at += 2 + Big16(file, at + 2)) {
        const int marker = uchar(file[at + 1]);
        if (marker == 0xDA || marker == 0xD9)
            break;
        if (at == 2 && marker == 0xE0)
            layout.startsWithJfif = file.mid(at + 4, 5) == QByteArray("JFIF", 5);
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4
            && marker != 0xC8 && marker != 0xCC;
        if (isFrame && at + 9 <= file.size()) {
            layout.frameMarkers.append(marker);
            layout.precision = uchar(file[at + 4]);
            layout.height = Big16(file, at + 5);
            layout.width = Big16(file, at + 7);
        }
    }
    return layout;
}

TEST(InstrumentPicture, IsAnUncompressed24BitBitmapOf280By283)
{
    const QByteArray file = Contents(":/pictures/Image1.bmp");
    ASSERT_GE(file.size(), 54);
    EXPECT_EQ(file.left(2), "BM");
    EXPECT_EQ(Little32(file, 14), 40u);
    EXPECT_EQ(qint32(Little32(file, 18)), 280);
    EXPECT_EQ(qAbs(qint32(Little32(file, 22))), 283);
    EXPECT_EQ(Little16(file, 28), 24);
    EXPECT_EQ(Little32(file, 30), 0u);
    EXPECT_EQ(QImage(":/pictures/Image1.bmp").size(), QSize(280, 283));
}

TEST(InstrumentPicture, LiquidCrystalWindowIsFlatAndEndsWhereTheDigitsExpectIt)
{
    const QImage picture(":/pictures/Image1.bmp");
    ASSERT_EQ(picture.size(), QSize(280, 283));
    EXPECT_EQ(CountPixels(picture, Inside(LcdWindow), false), 0) << "pixels off the flat colour";
    EXPECT_EQ(CountPixels(picture, Border(LcdWindow.adjusted(-1, -1, 1, 1)), true), 0)
        << "window wider than its columns 43 to 242 and rows 69 to 211";
}

TEST(AutopilotPicture, IsABaselineJfifJpegOf275By186)
{
    const QByteArray file = Contents(":/pictures/Image2.jpg");
    const JpegLayout layout = ReadJpegLayout(file);
    EXPECT_TRUE(layout.startsWithJfif);
    EXPECT_EQ(layout.frameMarkers, QList<int>{0xC0}) << "one baseline frame, nothing progressive";
    EXPECT_EQ(layout.precision, 8);
    EXPECT_EQ(layout.width, 275);
    EXPECT_EQ(layout.height, 186);
    EXPECT_EQ(QImage(":/pictures/Image2.jpg").size(), QSize(275, 186));
}

// The window's test of its bus diagram counts the pure blue pixels.
TEST(Pictures, HoldNoPureBlueThatWouldPassForTheBusDiagram)
{
    for (const char* path : {":/pictures/Image1.bmp", ":/pictures/Image2.jpg"}) {
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull()) << path;
        int blue = 0;
        for (const QPoint& pixel : Inside(picture.rect()))
            blue += (picture.pixel(pixel) & 0xFFFFFF) == 0x0000FF;
        EXPECT_EQ(blue, 0) << path;
    }
}

TEST(ApplicationIcon, IsA32By32IconIn16ColoursThatQtShowsWithItsMask)
{
    const QByteArray file = Contents(":/pictures/icon.ico");
    ASSERT_GE(file.size(), 22 + 40);
    EXPECT_EQ(Little16(file, 2), 1) << "an icon, not a cursor";
    EXPECT_EQ(uchar(file[6]), 32);
    EXPECT_EQ(uchar(file[7]), 32);
    EXPECT_EQ(uchar(file[8]), 16);
    const quint32 imageOffset = Little32(file, 18);
    ASSERT_LE(imageOffset + 40, quint32(file.size()));
    EXPECT_EQ(Little16(file, imageOffset + 14), 4) << "bits per pixel";

    const QIcon icon(":/pictures/icon.ico");
    ASSERT_FALSE(icon.isNull());
    const QImage shown = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), QSize(32, 32));
    QSet<QRgb> colours;
    for (const QPoint& pixel : Inside(shown.rect()))
        if (qAlpha(shown.pixel(pixel)) == 255)
            colours.insert(shown.pixel(pixel));
    EXPECT_GE(colours.size(), 8);
    EXPECT_LE(colours.size(), 16);
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0) << "the rounded corner is transparent";
    EXPECT_EQ(qAlpha(shown.pixel(16, 16)), 255);
}

// The desktop's larger icons are the program's icon drawn again at their size: each cell of the
// 32 x 32 layout keeps its colour at its centre, except where a corner is cut anew at the finer
// pixels, and every pixel is one of the 16 colours, fully opaque or fully clear, as no
// enlargement by filtering gives.
TEST(ApplicationIcon, DesktopSizesAreTheSameIconDrawnWithHardEdges)
{
    const QIcon icon(":/pictures/icon.ico");
    const QImage small = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int size : {64, 128}) {
        const QString path = QStringLiteral(DESKTOP_ICONS "/icon-%1.png").arg(size);
        const QImage large = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(large.size(), QSize(size, size)) << qPrintable(path);
        const int unit = size / 32;
        QSet<QRgb> colours;
        for (const QPoint& pixel : Inside(large.rect())) {
            const QRgb colour = large.pixel(pixel);
            EXPECT_TRUE(qAlpha(colour) == 0 || qAlpha(colour) == 255) << qPrintable(path);
            if (qAlpha(colour) == 255)
                colours.insert(colour);
        }
        EXPECT_LE(colours.size(), 16) << qPrintable(path);
        int differing = 0;
        for (const QPoint& cell : Inside(small.rect())) {
            const QRgb expected = small.pixel(cell);
            const QRgb drawn = large.pixel(cell * unit + QPoint(unit / 2, unit / 2));
            const bool same = qAlpha(expected) == 0 ? qAlpha(drawn) == 0 : drawn == expected;
            const bool inCorner = std::min(cell.x(), 31 - cell.x()) + std::min(cell.y(), 31 - cell.y()) < 3;
            differing += !same;
            EXPECT_TRUE(same || inCorner) << qPrintable(path) << " cell " << cell.x() << "," << cell.y();
        }
        EXPECT_GT(differing, 0) << qPrintable(path) << " is the small icon enlarged";
        EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0) << qPrintable(path);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // QIcon draws its pixmaps through the platform.
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
