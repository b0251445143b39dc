#include "Heading.h"
#include "ScriptedDriver.h"

#include <gtest/gtest.h>

namespace {

// The whole degrees the instrument has always shown for a raw value.
int32_t ClosedForm(uint32_t raw) { return raw <= 31320 ? raw / 174 : (raw - 87) / 174; }

TEST(HeadingConversion, EveryRawValueMatchesTheInstrumentsClosedForm)
{
    for (uint32_t raw = 0; raw <= 0xFFFF; ++raw)
        ASSERT_EQ(static_cast<int32_t>(ConvertHeading(static_cast<uint16_t>(raw))), ClosedForm(raw))
            << "raw " << raw;
}

TEST(HeadingConversion, HalfDegreeIsTakenBackOnlyAbove180)
{
    EXPECT_EQ(ConvertHeading(31320), 180.0f);
    EXPECT_NEAR(ConvertHeading(31321), 179.506f, 0.001f);
    EXPECT_EQ(ConvertHeading(31407), 180.0f);
}

class HeadingBranchTest : public ::testing::Test {
protected:
    void SetUp() override { ResetFrameTable(); }

    void Pass(uint32_t id, std::vector<uint8_t> data)
    {
        driver.Queue(Frame(id, std::move(data)));
        ProcessFrame();
    }

    static std::vector<uint8_t> HeadingData(uint16_t raw)
    {
        return {0x01, static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), 0xFF, 0x7F, 0xFF, 0x7F, 0xFD};
    }

    ScriptedDriver driver;
};

TEST_F(HeadingBranchTest, HeadingFramesShowTheirWholeDegrees)
{
    struct Case {
        uint16_t raw;
        int32_t shown;
    };
    const Case cases[] = {{0, 0}, {173, 0}, {174, 1}, {31320, 180}, {31321, 179}, {31406, 179},
                          {31407, 180}, {31416, 180}, {62831, 360}, {0xFFFC, 376}};
    for (const Case& c : cases)
        Pass(HeadingFrameId, HeadingData(c.raw));

    std::vector<int32_t> expected;
    for (const Case& c : cases)
        expected.push_back(c.shown);
    EXPECT_EQ(driver.display.values, expected);
    EXPECT_EQ(driver.Cell(ColumnId, 1), "09F11200H");
    EXPECT_EQ(driver.Cell(ColumnCount, 1), std::to_string(std::size(cases)));
}

TEST_F(HeadingBranchTest, DisplayIsSetBeforeTheRowIsWritten)
{
    Pass(HeadingFrameId, HeadingData(1740));
    ASSERT_EQ(driver.display.values, std::vector<int32_t>{10});
    EXPECT_EQ(driver.display.idCellWhenSet, "");
    EXPECT_EQ(driver.Cell(ColumnId, 1), "09F11200H");
}

TEST_F(HeadingBranchTest, FramesWithoutAHeadingEnterTheTableButLeaveTheDisplay)
{
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"source address 1", 0x09F11201, HeadingData(1740)},
        {"priority 3", 0x0DF11200, HeadingData(1740)},
        {"data not available", HeadingFrameId, HeadingData(0xFFFF)},
        {"out of range", HeadingFrameId, HeadingData(0xFFFE)},
        {"reserved", HeadingFrameId, HeadingData(0xFFFD)},
        {"no heading field", HeadingFrameId, {0x01, 0x10}},
    };
    for (const Case& c : cases) {
        ResetFrameTable();
        Pass(c.id, c.data);
        EXPECT_TRUE(driver.display.values.empty()) << c.what;
        EXPECT_EQ(FrameTable.FrameIds[0], c.id) << c.what;
    }
}

TEST_F(HeadingBranchTest, HeadingFrameTooShortForItsFieldIsNotDecoded)
{
    CanMsg shortFrame = Frame(HeadingFrameId, HeadingData(1740));
    shortFrame.Len = 2;  // bytes 2 on are left over from an earlier read
    driver.Queue(shortFrame);
    ProcessFrame();
    EXPECT_TRUE(driver.display.values.empty());
}

}  // namespace
