#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

// Small drawing helpers shared by the pictures: moulded keys, printed legends, soft shadows.

// The legends' typeface, sized in pixels so that the pictures do not depend on a screen's
// resolution.
QFont LegendFont(int pixelSize, QFont::Weight weight = QFont::Bold);

// A moulded rubber key: dark rim, domed face lit from above, legend centred on it.
void DrawKey(QPainter& painter, const QRectF& area, const QColor& face, const QString& legend,
             const QFont& font, const QColor& ink = QColor(232, 234, 236));

// The blurred shadow of shape, in the painter's coordinates, cast on what is already drawn.
void DrawSoftShadow(QPainter& painter, const QPainterPath& shape, int blur, int alpha);

// The shading of a polished cylinder lying along the x axis over area, lit from above.
QBrush CylinderShading(const QRectF& area, const QColor& base);
