#include "FrameTable.h"

#include "CanDriver.h"
#include "FormControls.h"
#include "Heading.h"
#include "StatusShown.h"
#include "TimeBase.h"

#include <charconv>
#include <climits>

TFrameTable FrameTable;

namespace {

constexpr char HexDigitsLower[] = "0123456789abcdef";
constexpr char HexDigitsUpper[] = "0123456789ABCDEF";
constexpr int MaxDataBytes = 8;
constexpr int NumberTextSize = 32;

bool Accepted(DriverStatus status, const CanMsg& message)
{
    return status == 0 && message.Id <= LargestExtendedId && message.MsgType == MsgTypeExtended &&
           message.Len <= MaxDataBytes;
}

// "%02x " for each data byte: at most 24 characters.
void FormatData(const CanMsg& message, char* text)
{
    for (int i = 0; i < message.Len; ++i) {
        *text++ = HexDigitsLower[message.Data[i] >> 4];
        *text++ = HexDigitsLower[message.Data[i] & 0xF];
        *text++ = ' ';
    }
    *text = '\0';
}

// "%08XH"
void FormatId(uint32_t id, char* text)
{
    for (int i = 7; i >= 0; --i, id >>= 4)
        text[i] = HexDigitsUpper[id & 0xF];
    text[8] = 'H';
    text[9] = '\0';
}

// Decimal, then `suffix`.
void FormatNumber(int64_t value, const char* suffix, char* text)
{
    char* end = std::to_chars(text, text + NumberTextSize - 4, value).ptr;
    while (*suffix != '\0')
        *end++ = *suffix++;
    *end = '\0';
}

// The first row whose identifier is not less than `id`, or FrameRows when all seven are less.
int RowFor(uint32_t id)
{
    for (int k = 0; k < FrameRows; ++k) {
        if (static_cast<int32_t>(FrameTable.FrameIds[k] - id) >= 0)
            return k;
    }
    return FrameRows;
}

// Opens row k for a new identifier: rows k to 5 and their texts move down one, row 6 drops out.
void InsertRow(int k, uint32_t id)
{
    for (int j = FrameRows - 1; j > k; --j) {
        FrameTable.FrameIds[j] = FrameTable.FrameIds[j - 1];
        FrameTable.FrameCounts[j] = FrameTable.FrameCounts[j - 1];
        FrameTable.LastTimes[j] = FrameTable.LastTimes[j - 1];
    }
    for (int r = GridRows - 1; r > k + 1; --r) {
        for (int column = 0; column < GridColumns; ++column)
            FrameGrid->SetCell(column, r, FrameGrid->Cell(column, r - 1));
    }
    FrameTable.FrameIds[k] = id;
    FrameTable.FrameCounts[k] = 0;
    FrameGrid->SetCell(ColumnPeriod, k + 1, "");
    FrameGrid->SetCell(ColumnCount, k + 1, "");
}

}  // namespace

bool ProcessFrame()
{
    if (DriverBinding.CAN_Read == nullptr)
        return false;

    CanMsg message;
    const DriverStatus status = DriverBinding.CAN_Read(&message);
    ShowReadStatus(status);

    if (!Accepted(status, message))
        return false;

    char dataText[3 * MaxDataBytes + 1];
    FormatData(message, dataText);

    ShowHeading(message);

    const int k = RowFor(message.Id);
    // A table full of smaller identifiers has no row for this one: it is not entered, so no row
    // ever counts frames of another identifier.
    if (k == FrameRows)
        return true;
    if (FrameTable.FrameIds[k] != message.Id)
        InsertRow(k, message.Id);

    const int row = k + 1;
    char text[NumberTextSize];
    FormatId(message.Id, text);
    FrameGrid->SetCell(ColumnId, row, text);
    FormatNumber(message.Len, "", text);
    FrameGrid->SetCell(ColumnLength, row, text);
    FrameGrid->SetCell(ColumnData, row, dataText);
    if (FrameTable.FrameCounts[k] > 1) {
        FormatNumber((CurrentTime - FrameTable.LastTimes[k]) * 10, " ms", text);
        FrameGrid->SetCell(ColumnPeriod, row, text);
    }
    FrameTable.LastTimes[k] = CurrentTime;
    if (FrameTable.FrameCounts[k] < INT32_MAX)
        ++FrameTable.FrameCounts[k];
    FormatNumber(FrameTable.FrameCounts[k], "", text);
    FrameGrid->SetCell(ColumnCount, row, text);
    return true;
}

void ResetFrameTable()
{
    for (int k = 0; k < FrameRows; ++k) {
        FrameTable.FrameCounts[k] = 0;
        FrameTable.LastTimes[k] = 0;
        FrameTable.FrameIds[k] = EmptyId;
        for (int column = 0; column < GridColumns; ++column)
            FrameGrid->SetCell(column, k + 1, "");
    }
}
