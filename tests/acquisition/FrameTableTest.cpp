#include "ScriptedDriver.h"
#include "StatusShown.h"
#include "TimeBase.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class FrameTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CurrentTime = 0;
        for (int column = 0; column < GridColumns; ++column)
            driver.grid.SetCell(column, 0, "title");
        ShowCallStatus(0);  // as a Connecter that succeeds, which holds nothing
        ResetFrameTable();
    }

    // Queues the frames and runs one pass for each.
    void Pass(const CanMsg& message, int64_t time = 0, DriverStatus status = 0)
    {
        CurrentTime = time;
        driver.Queue(status, message);
        ProcessFrame();
    }

    std::vector<std::string> Row(int gridRow) const
    {
        std::vector<std::string> cells;
        for (int column = 0; column < GridColumns; ++column)
            cells.push_back(driver.Cell(column, gridRow));
        return cells;
    }

    std::vector<uint32_t> Ids() const
    {
        return {std::begin(FrameTable.FrameIds), std::end(FrameTable.FrameIds)};
    }

    ScriptedDriver driver;
};

using Cells = std::vector<std::string>;

TEST_F(FrameTableTest, FirstFrameFillsGridRowOne)
{
    Pass(Frame(0x09F11200, {0x00, 0x10, 0x7A, 0x00, 0x00, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(Row(1), (Cells{"09F11200H", "8", "00 10 7a 00 00 00 00 ff ", "", "1"}));
    EXPECT_EQ(driver.statusLine.panels[0], "OK ");
    EXPECT_EQ(FrameTable.FrameIds[0], 0x09F11200u);
    EXPECT_EQ(FrameTable.FrameIds[1], EmptyId);
    EXPECT_EQ(Row(2), (Cells{"", "", "", "", ""}));
}

TEST_F(FrameTableTest, PeriodAppearsFromTheThirdFrameInWholeHundredths)
{
    struct Step {
        int64_t time;
        const char* period;
        const char* count;
    };
    const Step steps[] = {{100, "", "1"}, {110, "", "2"}, {125, "150 ms", "3"},
                          {125, "0 ms", "4"}, {126, "10 ms", "5"}};
    for (const Step& step : steps) {
        Pass(Frame(0x100, {1}), step.time);
        EXPECT_EQ(driver.Cell(ColumnPeriod, 1), step.period) << "at " << step.time;
        EXPECT_EQ(driver.Cell(ColumnCount, 1), step.count) << "at " << step.time;
    }
}

TEST_F(FrameTableTest, NewIdentifierIsInsertedInOrderAndLaterRowsMoveWithTheirTexts)
{
    Pass(Frame(0x100, {0xAA}), 10);
    for (int64_t t : {10, 20, 30})
        Pass(Frame(0x300, {0xBB, 0xCC}), t);
    Pass(Frame(0x200, {}), 40);

    EXPECT_EQ(Ids(), (std::vector<uint32_t>{0x100, 0x200, 0x300, EmptyId, EmptyId, EmptyId, EmptyId}));
    EXPECT_EQ(Row(1), (Cells{"00000100H", "1", "aa ", "", "1"}));
    EXPECT_EQ(Row(2), (Cells{"00000200H", "0", "", "", "1"}));
    EXPECT_EQ(Row(3), (Cells{"00000300H", "2", "bb cc ", "100 ms", "3"}));
    EXPECT_EQ(FrameTable.FrameCounts[2], 3);
    EXPECT_EQ(FrameTable.LastTimes[2], 30);

    // The moved row goes on counting and timing as its own.
    Pass(Frame(0x300, {0xBB, 0xCC}), 35);
    EXPECT_EQ(Row(3), (Cells{"00000300H", "2", "bb cc ", "50 ms", "4"}));
}

TEST_F(FrameTableTest, FullTableDropsRowSixForASmallerIdentifier)
{
    for (uint32_t id = 0x20; id <= 0x80; id += 0x10)
        Pass(Frame(id, {static_cast<uint8_t>(id)}));
    Pass(Frame(0x10, {0x01}));

    EXPECT_EQ(Ids(), (std::vector<uint32_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}));
    EXPECT_EQ(Row(1), (Cells{"00000010H", "1", "01 ", "", "1"}));
    EXPECT_EQ(Row(7), (Cells{"00000070H", "1", "70 ", "", "1"}));
}

TEST_F(FrameTableTest, FullTableLeavesOutALargerIdentifierInsteadOfCountingItOnRowSix)
{
    for (uint32_t id = 0x10; id <= 0x70; id += 0x10)
        Pass(Frame(id, {0x70}));
    const Cells lastRow = Row(7);

    Pass(Frame(0x1FFFFFFF, {0x99}), 50);
    Pass(Frame(0x80, {0x98}), 60);

    EXPECT_EQ(Row(7), lastRow);
    EXPECT_EQ(FrameTable.FrameIds[6], 0x70u);
    EXPECT_EQ(FrameTable.FrameCounts[6], 1);
    EXPECT_EQ(FrameTable.LastTimes[6], 0);
    EXPECT_EQ(driver.statusLine.panels[0], "OK ");
}

TEST_F(FrameTableTest, OnlyErrorFreeExtendedDataFramesOfAtMostEightBytesAreEntered)
{
    struct Case {
        const char* what;
        DriverStatus status;
        CanMsg message;
        bool entered;
        const char* statusText;
    };
    CanMsg tooLong = Frame(0x400, {1, 2, 3, 4, 5, 6, 7, 8});
    tooLong.Len = 9;
    const Case cases[] = {
        {"largest 29-bit identifier", 0, Frame(0x1FFFFFFF, {1}), true, "OK "},
        {"identifier above 29 bits", 0, Frame(0x20000000, {1}), false, "OK "},
        {"identifier far above", 0, Frame(0xFFFFFFFF, {1}), false, "OK "},
        {"standard frame", 0, Frame(0x123, {1}, MsgTypeStandard), false, "OK "},
        {"remote extended frame", 0, Frame(0x123, {}, MsgTypeExtended | MsgTypeRemote), false, "OK "},
        {"valid fields, error status", QOVERRUN, Frame(0x123, {1}), false, "->QOVERRUN "},
        {"valid fields, empty queue", QRCVEMPTY, Frame(0x123, {1}), false, "->QRCVEMPTY "},
        {"length above eight", 0, tooLong, false, "OK "},
    };
    for (const Case& c : cases) {
        ShowCallStatus(0);
        ResetFrameTable();
        Pass(c.message, 0, c.status);
        EXPECT_EQ(FrameTable.FrameIds[0] != EmptyId, c.entered) << c.what;
        EXPECT_EQ(driver.Cell(ColumnId, 1).empty(), !c.entered) << c.what;
        EXPECT_EQ(driver.statusLine.panels[0], c.statusText) << c.what;
    }
}

TEST_F(FrameTableTest, ZeroLengthFrameShowsEmptyData)
{
    Pass(Frame(0x0CF00400, {}));
    EXPECT_EQ(Row(1), (Cells{"0CF00400H", "0", "", "", "1"}));
}

TEST_F(FrameTableTest, EmptyReadSlotDoesNothing)
{
    driver.statusLine.panels[0] = "before";
    DriverBinding.CAN_Read = nullptr;
    Pass(Frame(0x100, {1}));
    EXPECT_EQ(driver.statusLine.panels[0], "before");
    EXPECT_EQ(FrameTable.FrameIds[0], EmptyId);
    EXPECT_EQ(driver.Pending(), 1u);
}

TEST_F(FrameTableTest, EmptyQueueShowsItsStatusAndChangesNothing)
{
    Pass(Frame(0x100, {1}));
    ProcessFrame();
    EXPECT_EQ(driver.statusLine.panels[0], "->QRCVEMPTY ");
    EXPECT_EQ(FrameTable.FrameCounts[0], 1);
}

// The pass after a loss finds the queue empty microseconds later: without the hold, no picture
// would ever show the loss.
TEST_F(FrameTableTest, LossStaysInPanelZeroForMoreThanASecondWhileFramesStillCount)
{
    struct Step {
        int64_t time;
        DriverStatus status;  // with a frame when 0
        const char* panel;
    };
    const Step steps[] = {
        {1000, QRCVEMPTY | QOVERRUN, "->QRCVEMPTY QOVERRUN "},
        {1000, QRCVEMPTY, "->QRCVEMPTY QOVERRUN "},
        {1050, 0, "->QRCVEMPTY QOVERRUN "},
        {1100, QRCVEMPTY | BUSOFF, "->QRCVEMPTY QOVERRUN "},
        {1101, QRCVEMPTY, "->QRCVEMPTY "},
        {1102, QRCVEMPTY | OVERRUN, "->OVERRUN QRCVEMPTY "},
        {1150, QRCVEMPTY | QOVERRUN, "->QRCVEMPTY QOVERRUN "},
        {1250, 0, "->QRCVEMPTY QOVERRUN "},
        {1251, 0, "OK "},
    };
    for (const Step& step : steps) {
        Pass(Frame(0x100, {1}), step.time, step.status);
        EXPECT_EQ(driver.statusLine.panels[0], step.panel) << "at " << step.time;
    }
    EXPECT_EQ(FrameTable.FrameCounts[0], 3) << "frames read while the loss is held are counted";
}

// A slow computer's screen may tick less than once a second: a loss held for a second alone
// could be replaced before any picture showed it.
TEST_F(FrameTableTest, LossStaysUntilPaintedAndASecondHasPassed)
{
    driver.statusLine.paintsAtOnce = false;
    Pass(Frame(0x100, {1}), 1000, QRCVEMPTY | QOVERRUN);
    Pass(Frame(0x100, {1}), 1101, QRCVEMPTY);
    Pass(Frame(0x100, {1}), 9000, QRCVEMPTY);
    EXPECT_EQ(driver.statusLine.panels[0], "->QRCVEMPTY QOVERRUN ") << "replaced before it was painted";
    driver.statusLine.Paint();
    Pass(Frame(0x100, {1}), 9001, QRCVEMPTY);
    Pass(Frame(0x100, {1}), 9101, QRCVEMPTY);
    EXPECT_EQ(driver.statusLine.panels[0], "->QRCVEMPTY QOVERRUN ") << "painted, but not yet for a second";
    Pass(Frame(0x100, {1}), 9102, QRCVEMPTY);
    EXPECT_EQ(driver.statusLine.panels[0], "->QRCVEMPTY ");

    Pass(Frame(0x100, {1}), 10000, QRCVEMPTY | OVERRUN);
    driver.statusLine.Paint();
    Pass(Frame(0x100, {1}), 10100, QRCVEMPTY);
    Pass(Frame(0x100, {1}), 10200, QRCVEMPTY);
    EXPECT_EQ(driver.statusLine.panels[0], "->OVERRUN QRCVEMPTY ") << "painted, but not yet for a second";
    Pass(Frame(0x100, {1}), 10201, QRCVEMPTY);
    EXPECT_EQ(driver.statusLine.panels[0], "->QRCVEMPTY ");
}

// A reader slower than the bus: every other read tells a new loss, ahead of the frames kept,
// and the screen paints only now and then. The panel says the loss throughout, and for a second
// after the last loss was painted.
TEST_F(FrameTableTest, LossThatGoesOnHoldsThePanelUntilASecondAfterTheLastOnePainted)
{
    constexpr int64_t Start = 1000, LastLoss = 1500, PaintEvery = 30;
    constexpr int64_t LastPainted = 1530;  // the first paint after the last loss
    driver.statusLine.paintsAtOnce = false;
    int frames = 0;
    for (int64_t t = Start; t <= LastPainted + HeldFor + 50; ++t) {
        if (t % PaintEvery == 0)
            driver.statusLine.Paint();
        const bool loss = t <= LastLoss && t % 2 == 0;
        frames += !loss;
        Pass(Frame(0x100, {1}), t, loss ? QOVERRUN : 0);
        const char* shown = t <= LastPainted + HeldFor ? "->QOVERRUN " : "OK ";
        ASSERT_EQ(driver.statusLine.panels[0], shown) << "at " << t;
    }
    EXPECT_EQ(FrameTable.FrameCounts[0], frames) << "frames read while the loss is held are counted";
}

// A failed CAN_Init leaves nothing open: without the hold, the next pass's ILLCLIENT would
// replace the reason microseconds later.
TEST_F(FrameTableTest, FailedCallStaysWhileReadsSayNothingIsOpenAndASecondInAnyCase)
{
    struct Step {
        DriverStatus call;    // shown by the button before the pass, unless ~0
        bool paint;           // the screen paints before the pass
        int64_t time;
        DriverStatus status;  // the pass's read
        const char* panel;
    };
    constexpr DriverStatus NoCall = ~0u;
    const Step steps[] = {
        {ILLNET, false, 1000, ILLCLIENT, "->ILLNET "},
        {NoCall, true, 90000, ILLCLIENT, "->ILLNET "},
        {NoCall, false, 90001, QRCVEMPTY, "->QRCVEMPTY "},
        // a second in any case, counted from the first pass after the call, once painted
        {ILLHW, false, 95000, QRCVEMPTY, "->ILLHW "},
        {NoCall, true, 95100, QRCVEMPTY, "->ILLHW "},
        {NoCall, false, 95101, QRCVEMPTY, "->QRCVEMPTY "},
        {ILLNET, false, 96000, QRCVEMPTY, "->ILLNET "},
        {NoCall, false, 99000, QRCVEMPTY, "->ILLNET "},
        {NoCall, true, 99001, QRCVEMPTY, "->QRCVEMPTY "},
        // a call that succeeds holds nothing, and replaces a held loss
        {NoCall, false, 99002, QRCVEMPTY | QOVERRUN, "->QRCVEMPTY QOVERRUN "},
        {0, true, 99003, 0, "OK "},
        {0, true, 99004, ILLCLIENT, "->ILLCLIENT "},
    };
    driver.statusLine.paintsAtOnce = false;
    for (const Step& step : steps) {
        if (step.call != NoCall)
            ShowCallStatus(step.call);
        if (step.paint)
            driver.statusLine.Paint();
        Pass(Frame(0x100, {1}), step.time, step.status);
        EXPECT_EQ(driver.statusLine.panels[0], step.panel) << "at " << step.time;
    }
}

TEST_F(FrameTableTest, ResetEmptiesTableAndRowsButKeepsTitles)
{
    for (uint32_t id = 1; id <= 7; ++id)
        Pass(Frame(id, {1, 2}), id);
    ResetFrameTable();
    for (int k = 0; k < FrameRows; ++k) {
        EXPECT_EQ(FrameTable.FrameIds[k], EmptyId);
        EXPECT_EQ(FrameTable.FrameCounts[k], 0);
        EXPECT_EQ(FrameTable.LastTimes[k], 0);
        EXPECT_EQ(Row(k + 1), (Cells{"", "", "", "", ""}));
    }
    EXPECT_EQ(Row(0), (Cells{"title", "title", "title", "title", "title"}));
}

TEST_F(FrameTableTest, CountStopsAtItsLargestValue)
{
    Pass(Frame(0x100, {}));
    FrameTable.FrameCounts[0] = INT32_MAX - 1;
    Pass(Frame(0x100, {}));
    Pass(Frame(0x100, {}));
    EXPECT_EQ(FrameTable.FrameCounts[0], INT32_MAX);
    EXPECT_EQ(driver.Cell(ColumnCount, 1), "2147483647");
}

}  // namespace
