/*
 * Paints the autopilot picture, 275 x 186 pixels, in strict painting order: a lit backdrop, the
 * tiller ram lying across its foot, the control head at the upper left and the hand remote at the
 * upper right, each later part covering an earlier one where they overlap. The ram and the remote
 * are drawn in coordinates of their own, turned and moved by the painter and restored after, while
 * the control head uses the picture's coordinates directly. Each part sets its own pen, brush and
 * font before use, so none depends on what the part before it left set.
 */
#include "AutopilotPicture.h"

#include "Drawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// The same grey-green as the unlit window of the digit strip and the icon's crystal, so the small
// screens match the program's readouts.
const QColor LiquidCrystal(178, 197, 169);
const QColor Charcoal(38, 41, 45);
const QColor Rubber(70, 75, 81);
const QColor StandbyRed(196, 44, 36);
const QColor AutoGreen(46, 140, 72);

void DrawBackdrop(QPainter& painter, const QRect& area)
{
    // For the 275 x 186 picture the light centres at (123.75, 55.8) with a radius of 220, so it
    // fades to grey toward the lower right corner.
    QRadialGradient light(area.width() * 0.45, area.height() * 0.3, area.width() * 0.8);
    light.setColorAt(0.0, QColor(246, 246, 244));
    light.setColorAt(1.0, QColor(208, 210, 212));
    painter.fillRect(area, light);
}

// The ram lies on the backdrop, drawn along its own axis from the mounting pin at the origin.
void DrawTillerRam(QPainter& painter)
{
    // The turn and move stay inside save and restore, so the control head and remote after it are
    // placed in picture coordinates.
    painter.save();
    painter.translate(26, 150);
    // A negative angle turns the ram anticlockwise on screen, so its rod end rises toward the
    // right: about 29 pixels over the ram's 240.
    painter.rotate(-7);

    QPainterPath footprint;
    footprint.addRoundedRect(QRectF(-14, -8, 252, 30), 14, 14);
    // Drawn first, so the ram covers its own shadow, which sits offset down and to the right of
    // it.
    DrawSoftShadow(painter, footprint.translated(3, 7), 4, 110);

    // The mounting: a stainless socket screwed to the coaming; the ram's end fitting pivots on
    // its pin.
    painter.setPen(QPen(QColor(70, 72, 75), 0.8));
    painter.setBrush(CylinderShading(QRectF(-17, 21, 34, 7), QColor(178, 181, 185)));
    painter.drawRoundedRect(QRectF(-17, 21, 34, 7), 2, 2);
    painter.setBrush(QColor(96, 99, 103));
    painter.drawEllipse(QPointF(-12, 24.5), 1.6, 1.6);
    painter.drawEllipse(QPointF(12, 24.5), 1.6, 1.6);
    painter.setBrush(CylinderShading(QRectF(-7, 10, 14, 12), QColor(196, 199, 203)));
    // The socket is drawn before the housing, which reaches down to y 16 and so covers the
    // socket's upper part.
    painter.drawRoundedRect(QRectF(-7, 10, 14, 12), 2, 2);

    // The cable to the control head leaves the motor housing from its end.
    painter.setPen(QPen(QColor(28, 29, 31), 3.2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    QPainterPath cable;
    // The cable starts at (30, -12), inside the housing's rectangle drawn later, so the housing
    // hides its start and it seems to leave the housing.
    cable.moveTo(30, -12);
    cable.cubicTo(26, -40, 70, -40, 64, -88);
    painter.drawPath(cable);

    // The push rod, polished stainless steel, and its tiller fitting.
    const QRectF rod(150, -4, 80, 9);
    painter.setPen(QPen(QColor(90, 92, 96), 0.6));
    painter.setBrush(CylinderShading(rod, QColor(188, 192, 198)));
    // The rod is drawn before the tube and gland, which reach x 158 and 161 and cover its inner
    // end from x 150.
    painter.drawRect(rod);
    painter.setBrush(CylinderShading(QRectF(230, 4, 6, 10), QColor(196, 199, 203)));
    // The stub under the fitting is drawn first, so the fitting's lower edge covers its top.
    painter.drawRect(QRectF(230, 4, 6, 10));
    const QRectF fitting(226, -7, 14, 15);
    painter.setBrush(CylinderShading(fitting, QColor(170, 174, 180)));
    painter.drawRoundedRect(fitting, 4, 4);
    painter.setBrush(QColor(40, 42, 44));
    painter.drawEllipse(QPointF(233, 0.5), 2.4, 2.4);

    // The cylinder: a long body tube ending in a seal gland, behind it the motor housing.
    const QRectF tube(34, -10, 124, 21);
    painter.setPen(QPen(QColor(12, 13, 14), 0.8));
    painter.setBrush(CylinderShading(tube, QColor(62, 66, 71)));
    painter.drawRoundedRect(tube, 2, 2);
    const QRectF gland(152, -12, 9, 25);
    painter.setBrush(CylinderShading(gland, QColor(44, 46, 50)));
    painter.drawRoundedRect(gland, 2.5, 2.5);
    const QRectF housing(-8, -15, 46, 31);
    painter.setBrush(CylinderShading(housing, QColor(54, 57, 61)));
    painter.drawRoundedRect(housing, 9, 9);
    painter.setBrush(CylinderShading(QRectF(-11, -7, 8, 15), QColor(120, 123, 127)));
    painter.drawRoundedRect(QRectF(-11, -7, 8, 15), 3, 3);

    // A model band printed on the tube.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 204, 208, 200));
    // The two stripes at x 98 and 139 frame the 39-pixel label box between them.
    painter.drawRect(QRectF(98, -10, 2, 21));
    painter.drawRect(QRectF(139, -10, 2, 21));
    painter.setFont(LegendFont(8));
    painter.setPen(QColor(214, 218, 222));
    painter.drawText(QRectF(100, -10, 39, 20), Qt::AlignCenter, "RX70");
    painter.restore();
}

void DrawSmallScreen(QPainter& painter, const QRectF& area, const QString& mode,
                     const QString& heading)
{
    painter.setPen(QPen(QColor(8, 9, 10), 2.0));
    painter.setBrush(LiquidCrystal);
    painter.drawRoundedRect(area, 2, 2);
    painter.setPen(QColor(26, 30, 26));
    painter.setFont(LegendFont(6));
    painter.drawText(area.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, mode);
    // The heading's size follows the screen's height: 16 on the control head's 26-pixel screen, 9
    // on the remote's 16-pixel one.
    painter.setFont(LegendFont(int(area.height() * 0.62)));
    painter.drawText(area.adjusted(0, 0, -5, 1), Qt::AlignRight | Qt::AlignVCenter, heading);
}

void DrawControlHead(QPainter& painter)
{
    const QRectF body(14, 10, 104, 94);
    QPainterPath outline;
    outline.addRoundedRect(body, 12, 12);
    // The shadow goes down before the body, which then covers all of it but its offset edge.
    DrawSoftShadow(painter, outline.translated(3, 4), 4, 80);

    QLinearGradient moulding(body.topLeft(), body.bottomLeft());
    moulding.setColorAt(0.0, Charcoal.lighter(150));
    // The colour steps from light to the base colour within the top tenth, a highlight band along
    // the upper edge.
    moulding.setColorAt(0.1, Charcoal);
    moulding.setColorAt(1.0, Charcoal.darker(150));
    painter.setPen(QPen(QColor(10, 11, 12), 1.0));
    painter.setBrush(moulding);
    painter.drawPath(outline);

    DrawSmallScreen(painter, QRectF(25, 18, 82, 26), "AUTO", "127");

    const QFont legend = LegendFont(8);
    const qreal left = 24;
    const qreal width = 40;
    const qreal height = 16;
    const qreal gap = 4;
    // Keys sit in two columns at x 24 and 68, 40 wide with a 4-pixel gap, in rows at y 50 and 70.
    DrawKey(painter, QRectF(left, 50, width, height), Rubber, QString::fromUtf8("\u22121"), legend);
    DrawKey(painter, QRectF(left + width + gap, 50, width, height), Rubber, "+1", legend);
    DrawKey(painter, QRectF(left, 50 + height + gap, width, height), Rubber,
            QString::fromUtf8("\u221210"), legend);
    DrawKey(painter, QRectF(left + width + gap, 50 + height + gap, width, height), Rubber, "+10",
            legend);
    const QFont small = LegendFont(7);
    // The bottom row starts at y 88, two pixels higher than the pitch gives, so its 13-pixel keys
    // end at 101, inside the body's lower edge at 104.
    DrawKey(painter, QRectF(left, 50 + 2 * (height + gap) - 2, width, 13), StandbyRed, "STBY",
            small);
    DrawKey(painter, QRectF(left + width + gap, 50 + 2 * (height + gap) - 2, width, 13), AutoGreen,
            "AUTO", small);
}

void DrawRemote(QPainter& painter)
{
    painter.save();
    painter.translate(222, 56);
    painter.rotate(11);

    const QRectF body(-22, -46, 44, 92);
    QPainterPath outline;
    outline.addRoundedRect(body, 14, 14);
    DrawSoftShadow(painter, outline.translated(3, 4), 4, 80);

    // A lanyard loop at the foot of the remote.
    painter.setPen(QPen(QColor(176, 60, 44), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Drawn before the body, whose foot at y 46 covers the loop's top, leaving only the part that
    // hangs below.
    painter.drawEllipse(QRectF(-6, 40, 12, 18));

    QLinearGradient moulding(body.topLeft(), body.topRight());
    moulding.setColorAt(0.0, QColor(238, 186, 40));
    moulding.setColorAt(0.3, QColor(252, 214, 88));
    moulding.setColorAt(1.0, QColor(196, 146, 22));
    painter.setPen(QPen(QColor(110, 80, 10), 1.0));
    painter.setBrush(moulding);
    painter.drawPath(outline);

    // The dark panel is inset 5 pixels at the sides, 6 at the top and 8 at the foot, from x -17 to
    // 17 and y -40 to 38.
    const QRectF panel = body.adjusted(5, 6, -5, -8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Charcoal);
    painter.drawRoundedRect(panel, 9, 9);

    // The remote's screen has no mode line: only the heading is shown.
    DrawSmallScreen(painter, QRectF(-13, -36, 26, 16), QString(), "127");
    const QFont legend = LegendFont(7);
    DrawKey(painter, QRectF(-14, -15, 13, 13), Rubber, QString::fromUtf8("\u2212"), legend);
    DrawKey(painter, QRectF(1, -15, 13, 13), Rubber, "+", legend);
    DrawKey(painter, QRectF(-14, 1, 13, 13), Rubber, QString::fromUtf8("\u25c0"), legend);
    DrawKey(painter, QRectF(1, 1, 13, 13), Rubber, QString::fromUtf8("\u25b6"), legend);
    DrawKey(painter, QRectF(-14, 18, 28, 11), StandbyRed, "STBY", LegendFont(6));
    painter.restore();
}

} // namespace

QImage DrawAutopilot()
{
    QImage picture(275, 186, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    DrawBackdrop(painter, picture.rect());
    DrawTillerRam(painter);
    DrawControlHead(painter);
    DrawRemote(painter);
    return picture;
}
