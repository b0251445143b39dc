#pragma once

#include <QImage>

// The icon's design is laid out on a grid of 32 x 32 cells.
constexpr int IconGrid = 32;

// The program's icon: a small heading instrument, drawn pixel by pixel in a palette of 16
// colours whose entry 0 is transparent. At 32 x 32, what the program shows, each cell is a pixel;
// the larger sizes the desktop asks for (a multiple of 32) are drawn from the same layout with
// their own pixels for the corners and the segments, not enlarged from the small one.
QImage DrawApplicationIcon(int size = IconGrid);
