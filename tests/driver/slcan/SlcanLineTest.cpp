// The slcan line protocol: frame lines of every kind in either case, with and without the
// adapter's timestamp, written back the same; the lines that must never become frames; the
// status flags and the bit-rate digits.
#include "SlcanAdapter.h"
#include "SlcanLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

CanMsg Message(uint32_t id, uint8_t msgType, std::vector<uint8_t> data, uint8_t length = 0)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = msgType;
    message.Len = static_cast<uint8_t>(data.empty() ? length : data.size());
    std::copy(data.begin(), data.end(), message.Data);
    return message;
}

bool Same(const CanMsg& a, const CanMsg& b)
{
    return a.Id == b.Id && a.MsgType == b.MsgType && a.Len == b.Len && std::memcmp(a.Data, b.Data, 8) == 0;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct FrameCase {
    std::string line;
    CanMsg message;
};

TEST(SlcanLine, ReadsAndWritesEveryKindOfFrame)
{
    const FrameCase cases[] = {
        {"T09F1120080010 7A00000000FF", Message(0x09F11200, MsgTypeExtended, {0x00, 0x10, 0x7A, 0, 0, 0, 0, 0xFF})},
        {"T1FFFFFFF101", Message(0x1FFFFFFF, MsgTypeExtended, {0x01})},
        {"T000000050", Message(0x5, MsgTypeExtended, {})},
        {"t7FF80102030405060708", Message(0x7FF, MsgTypeStandard, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"t0001FF", Message(0x000, MsgTypeStandard, {0xFF})},
        {"r1234", Message(0x123, MsgTypeStandard | MsgTypeRemote, {}, 4)},
        {"R18EEFF008", Message(0x18EEFF00, MsgTypeExtended | MsgTypeRemote, {}, 8)},
    };
    for (FrameCase c : cases) {
        c.line.erase(std::remove(c.line.begin(), c.line.end(), ' '), c.line.end());
        for (const bool lowerCase : {false, true}) {
            for (const std::optional<uint16_t> timestamp : {std::optional<uint16_t>(), std::optional<uint16_t>(0xEA5F)}) {
                std::string line = lowerCase ? Lower(c.line) : c.line;
                line[0] = c.line[0];
                if (timestamp)
                    line += lowerCase ? "ea5f" : "EA5F";
                const std::optional<CanMsg> read = ParseSlcanFrame(line);
                ASSERT_TRUE(read.has_value()) << line;
                EXPECT_TRUE(Same(*read, c.message)) << line;
                EXPECT_EQ(SlcanFrameLine(c.message, lowerCase, timestamp).View(), line);
            }
        }
    }
}

TEST(SlcanLine, NoLineOfNoiseIsAFrame)
{
    for (const std::string& line : SlcanNoiseLines())
        EXPECT_FALSE(ParseSlcanFrame(line).has_value()) << line;
    for (const char* line : {"T", "t12", "t1234", "T1234567", "T123456781", "t12380011223344556677889", "t123g",
                             "t12301x", "t1230112", "T0000000", "t 12300", "T+0000000100", "t123011122",
                             "F00", "z", "Z", "V1013", "t80000"})
        EXPECT_FALSE(ParseSlcanFrame(line).has_value()) << line;
}

TEST(SlcanLine, ReadsTheStatusFlagsAndMapsThem)
{
    EXPECT_EQ(ParseSlcanFlags("F00"), 0);
    EXPECT_EQ(ParseSlcanFlags("FA8"), 0xA8);
    EXPECT_EQ(ParseSlcanFlags("Fa8"), 0xA8);
    for (const char* refused : {"F", "F0", "F000", "FG0", "f00", "", "T00"})
        EXPECT_FALSE(ParseSlcanFlags(refused).has_value()) << refused;

    const struct {
        uint8_t flags;
        DriverStatus busState;
        bool overrun;
    } cases[] = {
        {0x00, 0, false},        {SlcanErrorWarning, BUSLIGHT, false}, {SlcanErrorPassive, BUSHEAVY, false},
        {0x24, BUSHEAVY, false}, {SlcanBusError, 0, false},            {SlcanArbitrationLost, 0, false},
        {SlcanTransmitFifoFull, 0, false}, {SlcanDataOverrun, 0, true}, {SlcanReceiveFifoFull, 0, true},
        {0xFF, BUSHEAVY, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BusStateOfSlcanFlags(c.flags), c.busState) << int(c.flags);
        EXPECT_EQ(SlcanFlagsReportOverrun(c.flags), c.overrun) << int(c.flags);
    }
}

TEST(SlcanLine, NamesTheBitRatesOfS)
{
    const std::pair<uint32_t, char> rates[] = {{10000, '0'},  {20000, '1'},  {50000, '2'},  {100000, '3'}, {125000, '4'},
                                               {250000, '5'}, {500000, '6'}, {800000, '7'}, {1000000, '8'}};
    for (const auto& [rate, digit] : rates)
        EXPECT_EQ(SlcanBitRateDigit(rate), digit) << rate;
    for (const uint32_t rate : {0u, 33333u, 166667u, 83333u, 2000000u})
        EXPECT_FALSE(SlcanBitRateDigit(rate).has_value()) << rate;
}

}  // namespace
