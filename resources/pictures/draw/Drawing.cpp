/*
 * Paints the parts the pictures share: a legend font, a moulded key, a polished cylinder's shading
 * and a blurred shadow. DrawKey casts its shadow through DrawSoftShadow before it fills the key,
 * so the face covers the shadow and only its fringe shows. DrawSoftShadow paints the shape onto a
 * transparent layer the size of the painter's device, blurs that layer's alpha with repeated
 * BlurAlpha passes, and composites the result back without the painter's transform.
 */
#include "Drawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <vector>

QFont LegendFont(int pixelSize, QFont::Weight weight)
{
    // A missing DejaVu Sans falls back through the style hint to some sans-serif face; the pixel
    // size keeps the legend's height the same at any screen resolution.
    QFont font("DejaVu Sans");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void DrawKey(QPainter& painter, const QRectF& area, const QColor& face, const QString& legend,
             const QFont& font, const QColor& ink)
{
    // The corner radius is 22% of the shorter side: a 58 x 29 key gets 29 * 0.22 = 6.38.
    const qreal radius = qMin(area.width(), area.height()) * 0.22;
    QPainterPath outline;
    outline.addRoundedRect(area, radius, radius);
    DrawSoftShadow(painter, outline.translated(0, 1.5), 2, 120);

    QLinearGradient dome(area.topLeft(), area.bottomLeft());
    dome.setColorAt(0.0, face.lighter(135));
    dome.setColorAt(0.45, face);
    dome.setColorAt(1.0, face.darker(135));
    painter.setPen(QPen(face.darker(260), 1.0));
    painter.setBrush(dome);
    painter.drawPath(outline);

    // The light catches the upper lip of the moulding.
    const QRectF lip = area.adjusted(1.5, 1.5, -1.5, -area.height() * 0.5);
    QLinearGradient shine(lip.topLeft(), lip.bottomLeft());
    shine.setColorAt(0.0, QColor(255, 255, 255, 60));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    // One pixel less radius keeps the inset lip's corners concentric with the outline's.
    painter.drawRoundedRect(lip, radius - 1, radius - 1);

    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(area.translated(0, 0.5), Qt::AlignCenter, legend);
}

namespace {

// One pass of a box blur over the rows or the columns of a coverage map.
void BlurAlpha(std::vector<int>& alpha, int width, int height, int radius, bool alongRows)
{
    // Rows are read with step 1 from l * width, and columns with step width from l. Each line is
    // copied first so that every sum reads unblurred values.
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    const int step = alongRows ? 1 : width;
    std::vector<int> line(length);
    for (int l = 0; l < lines; ++l) {
        const int first = alongRows ? l * width : l;
        for (int i = 0; i < length; ++i)
            line[i] = alpha[first + i * step];
        for (int i = 0; i < length; ++i) {
            int sum = 0;
            for (int k = i - radius; k <= i + radius; ++k)
                sum += line[qBound(0, k, length - 1)];
            alpha[first + i * step] = sum / (2 * radius + 1);
        }
    }
}

} // namespace

void DrawSoftShadow(QPainter& painter, const QPainterPath& shape, int blur, int alpha)
{
    const int width = painter.device()->width();
    const int height = painter.device()->height();
    // The layer covers the whole device, whatever the shape's size, so each call costs the
    // device's area times six blur passes.
    QImage layer(width, height, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing, true);
        // The world transform makes the shape land where the caller's painter would draw it. The
        // layer is then in device pixels, which is why the transform is reset at 187.
        layerPainter.setTransform(painter.worldTransform());
        layerPainter.fillPath(shape, QColor(0, 0, 0, alpha));
    }

    // Three box blurs come close to a Gaussian one.
    std::vector<int> coverage(size_t(width) * height);
    // Only coverage is blurred. The colour is black throughout and is rebuilt at 182 from the
    // blurred alpha.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            coverage[size_t(y) * width + x] = qAlpha(layer.pixel(x, y));
    for (int pass = 0; pass < 3; ++pass) {
        BlurAlpha(coverage, width, height, blur, true);
        BlurAlpha(coverage, width, height, blur, false);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            layer.setPixel(x, y, qRgba(0, 0, 0, coverage[size_t(y) * width + x]));

    // save and restore hand the caller back its own transform.
    painter.save();
    painter.resetTransform();
    painter.drawImage(0, 0, layer);
    painter.restore();
}

QBrush CylinderShading(const QRectF& area, const QColor& base)
{
    // The stops run from area's top to its bottom: a dark top edge, a bright band at a fifth of
    // the height, then darker towards the bottom. Outside that span the brush repeats the end
    // colours.
    QLinearGradient shade(area.topLeft(), area.bottomLeft());
    shade.setColorAt(0.0, base.darker(170));
    shade.setColorAt(0.2, base.lighter(175));
    shade.setColorAt(0.36, base.lighter(115));
    shade.setColorAt(0.78, base.darker(135));
    shade.setColorAt(1.0, base.darker(230));
    return shade;
}
