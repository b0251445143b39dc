// The main window's controls as the code that runs on its behalf reaches them: the driver
// loading, the frame pass and the heading branch. The window points these at its own controls
// before its creation handler runs; tests point them at in-memory stand-ins.
#pragma once

#include "ControlTexts.h"

#include <cstdint>

class IntegerDisplay {
public:
    virtual void SetValeur(int32_t value) = 0;

protected:
    ~IntegerDisplay() = default;
};

extern GridCells* FrameGrid;          // StringGrid1's 5 x 8 cells
extern PanelTexts* StatusLine;        // StatusBar1's three panels
extern CaptionText* FormCaption;      // the main window's caption
extern IntegerDisplay* HeadingDisplay;  // kvAffDigital1
