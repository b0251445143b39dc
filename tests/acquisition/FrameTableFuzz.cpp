// Drives the frame pass and the reset with arbitrary driver answers and checks, after every
// pass, what the table and its grid must always keep.
#include "CanDriver.h"
#include "FormControls.h"
#include "FrameTable.h"
#include "TextGrid.h"
#include "TimeBase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TextGrid<GridColumns, GridRows> Grid;

class NullStatusLine : public PanelTexts {
public:
    void SetPanelText(int, const char*) override {}
    bool PanelPainted(int) const override { return true; }
} StatusPanels;

class NullDisplay : public IntegerDisplay {
public:
    void SetValeur(int32_t) override {}
} Display;

const uint8_t* Input;
size_t InputLeft;

uint8_t Byte()
{
    if (InputLeft == 0)
        return 0;
    --InputLeft;
    return *Input++;
}

// Draws the answer of one read from the input. Identifiers mostly come from a small set so that
// rows are found again, moved and evicted.
DriverStatus FuzzRead(CanMsg* message)
{
    const uint8_t shape = Byte();
    if (shape & 0x80) {
        message->Id = 0;
        for (int i = 0; i < 4; ++i)
            message->Id = (message->Id << 8) | Byte();
    } else {
        message->Id = 0x09F11200 + (shape & 0x0F) * 0x100;
    }
    message->MsgType = (shape & 0x40) ? Byte() : MsgTypeExtended;
    message->Len = (shape & 0x20) ? Byte() : (Byte() & 0x0F);
    for (uint8_t& b : message->Data)
        b = Byte();
    return (shape & 0x10) ? (DriverStatus(Byte()) << 8 | Byte()) : 0;
}

void Fail(const char* what, int row)
{
    std::fprintf(stderr, "invariant broken: %s (row %d)\n", what, row);
    std::abort();
}

void CheckInvariants()
{
    bool emptySeen = false;
    for (int k = 0; k < FrameRows; ++k) {
        const uint32_t id = FrameTable.FrameIds[k];
        if (FrameTable.FrameCounts[k] < 0)
            Fail("negative count", k);
        if (id == EmptyId) {
            emptySeen = true;
            if (FrameTable.FrameCounts[k] != 0 || Grid.Cell(ColumnId, k + 1)[0] != '\0')
                Fail("empty row that shows or counts a frame", k);
            continue;
        }
        if (emptySeen)
            Fail("used row after an empty one", k);
        if (id > LargestExtendedId)
            Fail("identifier above 29 bits", k);
        if (k > 0 && FrameTable.FrameIds[k - 1] >= id)
            Fail("identifiers not distinct and ascending", k);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08XH", id);
        if (std::strcmp(Grid.Cell(ColumnId, k + 1), expected) != 0)
            Fail("grid row shows another identifier", k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input = data;
    InputLeft = size;
    FrameGrid = &Grid;
    StatusLine = &StatusPanels;
    HeadingDisplay = &Display;
    DriverBinding.CAN_Read = &FuzzRead;
    CurrentTime = 0;
    ResetFrameTable();
    CheckInvariants();
    while (InputLeft > 0) {
        const uint8_t step = Byte();
        if (step == 0xFF) {
            ResetFrameTable();
        } else {
            CurrentTime += step & 0x3F;
            ProcessFrame();
        }
        CheckInvariants();
    }
    return 0;
}
