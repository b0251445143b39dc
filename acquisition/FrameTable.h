// The live summary of at most seven identifiers: one pass takes one message from the driver
// and brings the status line, the table and its grid up to date.
#pragma once

#include <cstdint>

inline constexpr int FrameRows = 7;
inline constexpr uint32_t LargestExtendedId = 0x1FFFFFFF;
// One more than any 29-bit identifier, so empty rows sort after every used one.
inline constexpr uint32_t EmptyId = 0x20000000;

// Grid layout: row 0 holds the titles, rows 1 to 7 show table rows 0 to 6.
inline constexpr int GridColumns = 5;
inline constexpr int GridRows = FrameRows + 1;
enum GridColumn { ColumnId, ColumnLength, ColumnData, ColumnPeriod, ColumnCount };

struct TFrameTable {
    uint32_t FrameIds[FrameRows];
    int32_t FrameCounts[FrameRows];
    int64_t LastTimes[FrameRows];  // CurrentTime of the row's latest frame
};

extern TFrameTable FrameTable;

// One pass: read one message through DriverBinding.CAN_Read, show its status in panel 0 of
// StatusLine (unless a loss or a failed call holds it: StatusShown.h), and enter an accepted
// frame into FrameTable and FrameGrid. Returns whether a frame was accepted.
bool ProcessFrame();

// Empties FrameTable and grid rows 1 to 7, the titles staying.
void ResetFrameTable();
