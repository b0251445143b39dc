/*
 * Paints the heading instrument's front into a 280 x 283 image, layer over layer in the order
 * DrawInstrumentFront calls the helpers: the case with its shadow, the face set into it, the five
 * keys, the printed heading label, the recess round the display window and, last, the flat
 * liquid-crystal fill. The helpers share the file's constant colours and rectangles. LcdWindow
 * fixes the keys' and label's horizontal places and the recess, so moving it moves them too.
 * Antialiasing, set once by DrawInstrumentFront, stays on for every helper except inside
 * DrawLiquidCrystal.
 */
#include "InstrumentFront.h"

#include "Drawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// The window's button face, so that the picture's margins melt into the window.
const QColor Surroundings(239, 239, 239);
// The unlit liquid crystal: the background of the display's glyphs.
const QColor LiquidCrystal(178, 197, 169);
// Covers pixels x 43 to 242 and y 69 to 211, because a QRect's right and bottom are its last
// pixels.
const QRect LcdWindow(43, 69, 200, 143);

// Centred on the liquid-crystal window, which is itself a little right of the picture's centre.
const QRectF Case(7.5, 4.5, 270, 273);
// The face is inset 8 from the case on every side: x 15.5 to 269.5.
const QRectF Face = Case.adjusted(8, 8, -8, -8);
// The recess reaches 8 beyond the window: x 35 to 251, y 61 to 220.
const QRectF Recess = QRectF(LcdWindow).adjusted(-8, -8, 8, 8);

void DrawCase(QPainter& painter)
{
    QPainterPath outline;
    outline.addRoundedRect(Case, 26, 26);
    // The shadow is drawn first and 1.5 lower, so the case hides all of it but a fringe along the
    // bottom.
    DrawSoftShadow(painter, outline.translated(0, 1.5), 2, 110);

    QLinearGradient moulding(Case.topLeft(), Case.bottomLeft());
    moulding.setColorAt(0.0, QColor(70, 74, 80));
    moulding.setColorAt(0.12, QColor(46, 49, 53));
    moulding.setColorAt(1.0, QColor(20, 21, 23));
    painter.setPen(QPen(QColor(10, 11, 12), 1.0));
    painter.setBrush(moulding);
    painter.drawPath(outline);

    // A fine highlight along the upper edge of the rim, fading down its sides.
    QLinearGradient edge(Case.topLeft(), Case.bottomLeft());
    edge.setColorAt(0.0, QColor(255, 255, 255, 90));
    edge.setColorAt(0.35, QColor(255, 255, 255, 10));
    edge.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(QPen(QBrush(edge), 1.0));
    painter.setBrush(Qt::NoBrush);
    // Inset 1.5 from the case, the radius 26 - 1.5 = 24.5 keeps the highlight concentric with the
    // rim.
    painter.drawRoundedRect(Case.adjusted(1.5, 1.5, -1.5, -1.5), 24.5, 24.5);
}

void DrawFace(QPainter& painter)
{
    // The face sits a step below the rim: dark groove above, light glint below.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(8, 9, 10), 1.6));
    // A 1.6 pen centred 0.8 outside the face covers exactly the band from the face's edge outward,
    // so the fill drawn next does not hide the groove.
    painter.drawRoundedRect(Face.adjusted(-0.8, -0.8, 0.8, 0.8), 19, 19);

    QLinearGradient matt(Face.topLeft(), Face.bottomLeft());
    matt.setColorAt(0.0, QColor(40, 43, 47));
    matt.setColorAt(1.0, QColor(27, 29, 32));
    painter.setPen(Qt::NoPen);
    painter.setBrush(matt);
    painter.drawRoundedRect(Face, 18, 18);

    // Transparent down to 70% of the height, the glint shows only along the lower part of the
    // step.
    QLinearGradient glint(Face.topLeft(), Face.bottomLeft());
    glint.setColorAt(0.0, QColor(255, 255, 255, 0));
    glint.setColorAt(0.7, QColor(255, 255, 255, 0));
    glint.setColorAt(1.0, QColor(255, 255, 255, 40));
    painter.setPen(QPen(QBrush(glint), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(Face.adjusted(-1.8, -1.8, 1.8, 1.8), 20, 20);
}

void DrawWindowRecess(QPainter& painter)
{
    // A black surround with a chamfered glass edge, deeper in shadow at the top.
    painter.setPen(QPen(QColor(60, 64, 69), 1.0));
    painter.setBrush(QColor(9, 10, 11));
    painter.drawRoundedRect(Recess.adjusted(-0.5, -0.5, 0.5, 0.5), 5, 5);

    // A 3-pixel ring round the window, darkest at the top. The liquid crystal later covers its
    // middle, so only the ring is left.
    const QRectF chamfer = QRectF(LcdWindow).adjusted(-3, -3, 3, 3);
    QLinearGradient bevel(chamfer.topLeft(), chamfer.bottomLeft());
    bevel.setColorAt(0.0, QColor(4, 5, 5));
    bevel.setColorAt(0.5, QColor(30, 34, 31));
    bevel.setColorAt(1.0, QColor(88, 96, 86));
    painter.setPen(Qt::NoPen);
    painter.setBrush(bevel);
    painter.drawRoundedRect(chamfer, 2, 2);
}

void DrawLiquidCrystal(QPainter& painter)
{
    // Drawn last and without smoothing: not one pixel of the window may differ.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // With smoothing off, a fill of an integer QRect sets every pixel of the window to exactly
    // LiquidCrystal, with no blended edge. Smoothing is then turned back on as DrawInstrumentFront
    // set it.
    painter.fillRect(LcdWindow, LiquidCrystal);
    painter.setRenderHint(QPainter::Antialiasing, true);
}

void DrawLampSymbol(QPainter& painter, const QPointF& centre, const QColor& ink)
{
    painter.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // A ring of radius 3.2 with eight rays 45 degrees apart, each from 5.2 to 7.4 from the centre.
    // With ray 2 the angle is pi/2, so the direction is (0, 1), pointing down the image's y axis.
    painter.drawEllipse(centre, 3.2, 3.2);
    for (int ray = 0; ray < 8; ++ray) {
        const qreal angle = ray * M_PI / 4;
        const QPointF direction(qCos(angle), qSin(angle));
        painter.drawLine(centre + 5.2 * direction, centre + 7.4 * direction);
    }
}

void DrawKeys(QPainter& painter)
{
    const QColor rubber(58, 62, 67);
    const QFont legend = LegendFont(10);
    const qreal upper = 21;
    const qreal lower = 229;
    const qreal height = 29;
    const qreal width = 58;
    // With LcdWindow's width of 200, the keys' left edges are 44, 43 + (200 - 58) / 2 = 114 and 43
    // + 200 - 58 - 1 = 184. The rows span y 21 to 50 and 229 to 258, clear of the recess at 61 to
    // 220.
    const qreal left = LcdWindow.left() + 1;
    const qreal middle = LcdWindow.left() + (LcdWindow.width() - width) / 2;
    const qreal right = LcdWindow.left() + LcdWindow.width() - width - 1;

    DrawKey(painter, QRectF(left, upper, width, height), rubber, "DISP", legend);
    DrawKey(painter, QRectF(middle, upper, width, height), rubber, "MODE", legend);
    const QRectF lampKey(right, upper, width, height);
    // The key gets no legend; the lamp symbol is drawn over it instead, half a pixel lower like
    // DrawKey's text.
    DrawKey(painter, lampKey, rubber, QString(), legend);
    DrawLampSymbol(painter, lampKey.center() + QPointF(0, 0.5), QColor(232, 234, 236));

    // The legend uses the Unicode minus sign rather than a hyphen, to match the plus key's width.
    DrawKey(painter, QRectF(left, lower, width, height), rubber, QString::fromUtf8("\u2212 1"),
            legend);
    DrawKey(painter, QRectF(right, lower, width, height), rubber, "+ 1", legend);
}

void DrawHeadingLabel(QPainter& painter)
{
    // Printed on the face between the lower keys, with a lubber-line mark above it.
    const QRectF label(LcdWindow.left() + 60, 229, LcdWindow.width() - 120, 29);
    const QColor print(196, 200, 204);
    QFont font = LegendFont(9, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    painter.setFont(font);
    painter.setPen(print);
    painter.drawText(label.adjusted(0, 9, 0, 0), Qt::AlignHCenter | Qt::AlignTop, "HEADING");

    // The mark points up from 2.5 below the label's top: it is 8 wide and 5.5 tall at x 143, above
    // the text that starts 9 down.
    const QPointF tip(label.center().x(), label.top() + 2.5);
    QPainterPath mark;
    mark.moveTo(tip);
    mark.lineTo(tip + QPointF(-4, 5.5));
    mark.lineTo(tip + QPointF(4, 5.5));
    mark.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(206, 58, 46));
    painter.drawPath(mark);
}

} // namespace

QImage DrawInstrumentFront()
{
    // RGB32 has no alpha, so the filled margins come out opaque in the window's colour.
    QImage picture(280, 283, QImage::Format_RGB32);
    picture.fill(Surroundings);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    DrawCase(painter);
    DrawFace(painter);
    DrawKeys(painter);
    DrawHeadingLabel(painter);
    // The recess and the crystal come after the keys and the label, so they lie on top of anything
    // else drawn there.
    DrawWindowRecess(painter);
    DrawLiquidCrystal(painter);
    return picture;
}
