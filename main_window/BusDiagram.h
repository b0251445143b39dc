// The five blue bars that join the autopilot picture and the instrument picture to the frame
// grid, painted on the window's own surface behind the controls.
#pragma once

#include <QRect>

#include <array>

struct BusDiagramPlaces {
    QRect autopilot;   // Image2
    QRect grid;        // StringGrid1
    QRect instrument;  // Image1
    int gridMidY;
};

// A block given by two corners in either order: from the smaller coordinate up to the larger,
// the larger excluded, on each axis.
QRect BlockBetween(int x1, int y1, int x2, int y2);

std::array<QRect, 5> BusBars(const BusDiagramPlaces& places);
