#pragma once

#include <QImage>

// The program's icon: a small heading instrument, 32 x 32, drawn pixel by pixel in a palette of
// 16 colours whose entry 0 is transparent.
QImage DrawApplicationIcon();
