/*
 * Checks the words StatusText writes for a driver status. Low bits each add a word, and one field
 * is read as a whole code. Bits above 0xFFFF are ignored: 0x10020 reads like 0x0020. The longest
 * result must fit in StatusTextSize.
 */
#include "StatusText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct StatusCase {
    DriverStatus status;
    const char* text;
};

// Zero alone gives "OK ", and every other status starts with "->". The codes 0x0C00 and 0x1000 add
// no word.
const StatusCase StatusCases[] = {
    {0x0000, "OK "},
    {0x0020, "->QRCVEMPTY "},
    {0x0003, "->XMTFULL OVERRUN "},
    {0x0060, "->QRCVEMPTY QOVERRUN "},
    {0x0400, "->HWINUSE "},
    {0x0800, "->NETINUSE "},
    {0x1400, "->ILLHW "},  // the code is read whole: bit 0x0400 alone is not HWINUSE here
    {0x1800, "->ILLNET "},
    {0x1C00, "->ILLCLIENT "},
    {0x0C00, "->"},
    {0x1000, "->"},
    {0x10000, "->"},
    {0xFFFF0000, "->"},
    {0x10020, "->QRCVEMPTY "},
    {0xE000, "->RESOURCE ILLPARAMTYPE ILLPARAMVAL "},
    {0xFFFF,
     "->XMTFULL OVERRUN BUSLIGHT BUSHEAVY BUSOFF QRCVEMPTY QOVERRUN QXMTFULL REGTEST NOVXD "
     "ILLCLIENT RESOURCE ILLPARAMTYPE ILLPARAMVAL "},
};

TEST(StatusText, WordsFollowTheStatusBitsAndTheThreeBitCode)
{
    for (const StatusCase& c : StatusCases) {
        char text[StatusTextSize];
        // Filling the buffer first means a missing terminator or leftover byte would make the
        // comparison fail.
        std::memset(text, 'x', sizeof text);
        StatusText(c.status, text);
        EXPECT_STREQ(text, c.text) << std::hex << "status 0x" << c.status;
    }
}

TEST(StatusText, LongestTextFitsTheBufferWithRoomToSpare)
{
    char text[StatusTextSize];
    // All 32 bits give the same 129 characters as 0xFFFF, because the high half adds nothing.
    StatusText(0xFFFFFFFF, text);
    EXPECT_EQ(std::strlen(text), 129u);
    StatusText(0xFFFF, text);
    EXPECT_EQ(std::strlen(text), 129u);
}

}  // namespace
