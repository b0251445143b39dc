// The frame grid as the screen shows it: the texts that the grid's view is given to paint, read
// back through its model and parsed. The benchmarks' frames carry a frame number in their eight
// data bytes, least significant byte first, as the simulator's flood and cangen -D i write it.
#pragma once

#include "ControlTexts.h"
#include "FrameTable.h"

#include <array>
#include <cstdint>

class QAbstractItemModel;

inline constexpr int NumberedFrameLength = 8;

struct ShownRow {
    uint32_t id = 0;
    int length = 0;  // data bytes in the data text
    uint8_t data[NumberedFrameLength] = {};
    int64_t count = 0;
};

using ShownRows = std::array<ShownRow, FrameRows>;

ShownRows ReadShownRows(const QAbstractItemModel& grid);

int64_t CountedFrames(const ShownRows& rows);

// Whether the screen has caught up with the rows' cells: the grid shows every one of them.
bool ShowsTheCells(const QAbstractItemModel& grid, const GridCells& cells);

// The number a numbered frame carries, or -1 for a frame of another length.
int64_t CarriedNumber(int length, const uint8_t* data);
