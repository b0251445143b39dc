#include "FormControls.h"

GridCells* FrameGrid = nullptr;
PanelTexts* StatusLine = nullptr;
CaptionText* FormCaption = nullptr;
IntegerDisplay* HeadingDisplay = nullptr;
