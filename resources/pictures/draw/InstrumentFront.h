#pragma once

#include <QImage>

// The front of the square heading instrument, 280 x 283: dark bezel, keys above and below a
// liquid-crystal window left flat so that the heading display's digits, drawn over it, read as
// the instrument's own screen.
QImage DrawInstrumentFront();
