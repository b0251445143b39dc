#include "BusDiagram.h"

#include <algorithm>

QRect BlockBetween(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(std::min(x1, x2), std::min(y1, y2)),
                 QSize(std::abs(x2 - x1), std::abs(y2 - y1)));
}

std::array<QRect, 5> BusBars(const BusDiagramPlaces& p)
{
    const QRect& a = p.autopilot;
    const QRect& g = p.grid;
    const QRect& i = p.instrument;
    const int firstRowY = g.y() + g.height() / 8;
    const int instrumentRight = i.x() + i.width();
    return {
        BlockBetween(a.x(), a.y(), a.x() + 10, p.gridMidY),
        BlockBetween(a.x(), p.gridMidY, g.x(), p.gridMidY + 10),
        BlockBetween(instrumentRight - 70, i.y(), instrumentRight - 80, firstRowY),
        BlockBetween(instrumentRight - 80, firstRowY, g.x() + g.width(), firstRowY + 10),
        BlockBetween(g.x(), firstRowY, g.x() - 10, g.y() + g.height()),
    };
}
