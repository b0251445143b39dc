// The text operations of the window's controls that code outside the window uses: grid cells,
// status-bar panels and the window caption. Texts are NUL-terminated 8-bit texts in Windows
// code page 1252, as the program composes them; the window converts them for display.
#pragma once

class GridCells {
public:
    virtual const char* Cell(int column, int row) const = 0;
    virtual void SetCell(int column, int row, const char* text) = 0;

protected:
    ~GridCells() = default;
};

class PanelTexts {
public:
    virtual void SetPanelText(int panel, const char* text) = 0;
    // Whether the screen has painted the panel's latest text.
    virtual bool PanelPainted(int panel) const = 0;

protected:
    ~PanelTexts() = default;
};

class CaptionText {
public:
    virtual void SetCaption(const char* text) = 0;

protected:
    ~CaptionText() = default;
};
