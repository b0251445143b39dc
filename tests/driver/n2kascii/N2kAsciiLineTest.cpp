// N2K ASCII lines: the messages as the gateway and canboatjs write them, the lines that must never
// become messages, and the lines we write.
#include "N2kAsciiLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Fields {
    uint32_t timeOfDayMs;
    uint8_t priority;
    uint32_t pgn;
    uint8_t source;
    uint8_t destination;
    std::vector<uint8_t> payload;
};

void ExpectMessage(const N2kAsciiLine& parsed, const Fields& expected, const std::string& line)
{
    EXPECT_EQ(parsed.timeOfDayMs, expected.timeOfDayMs) << line;
    EXPECT_EQ(parsed.message.priority, expected.priority) << line;
    EXPECT_EQ(parsed.message.pgn, expected.pgn) << line;
    EXPECT_EQ(parsed.message.source, expected.source) << line;
    EXPECT_EQ(parsed.message.destination, expected.destination) << line;
    EXPECT_EQ(std::vector<uint8_t>(parsed.message.payload, parsed.message.payload + parsed.message.length),
              expected.payload)
        << line;
}

TEST(N2kAsciiLine, ReadsTheLinesThatTheGatewayAndCanboatjsWrite)
{
    const std::string longest = "A235959.999 FF007 3FFFF " + std::string(2 * MaxN2kPayload, 'a');
    const struct {
        std::string line;
        Fields fields;
    } cases[] = {
        {"A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF",
         {57055, 7, 0x0FF00, 0x09, 0xFF, {0x3F, 0x9F, 0xDC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
        {"A000057.066 09FF7 1FF1B 3F9F03FF13009C000000\r",  // a CR before the LF
         {57066, 7, 0x1FF1B, 0x09, 0xFF, {0x3F, 0x9F, 0x03, 0xFF, 0x13, 0x00, 0x9C, 0x00, 0x00, 0x00}}},
        {"A000000.000 00FF2 1F10D 01", {0, 2, 0x1F10D, 0x00, 0xFF, {0x01}}},  // canboatjs's fixed time
        {"A123456.789 0a2b3 0ea00 00ee00", {45296789, 3, 0x0EA00, 0x0A, 0x2B, {0x00, 0xEE, 0x00}}},
        {"A000057.055 09FF7 0FF00 ", {57055, 7, 0x0FF00, 0x09, 0xFF, {}}},  // a message without data
        {longest, {86399999, 7, 0x3FFFF, 0xFF, 0x00, std::vector<uint8_t>(MaxN2kPayload, 0xAA)}},
    };
    for (const auto& c : cases) {
        N2kAsciiLine parsed;
        ASSERT_TRUE(ParseN2kAsciiLine(c.line, parsed)) << c.line;
        ExpectMessage(parsed, c.fields, c.line);
    }
}

TEST(N2kAsciiLine, RefusesEveryLineThatIsNotExactlyAMessage)
{
    const std::string good = "A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF";
    const std::string cases[] = {
        "",
        "A000057.055 09FF7 0FF00",                   // no payload
        "A000057.055 09FF7 0FF00 3F9",               // half a byte
        "A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFG",  // not hexadecimal
        "A000057.055 09FF8 0FF00 3F",                // priority above 7
        "A000057.055 09FF7 40000 3F",                // PGN beyond 18 bits
        "A000057.055 09FF7 FF00 3F",                 // four digits of PGN
        "A000057.055 9FF7 0FF00 3F",                 // a digit short of source and destination
        "A000057.055 09FF7  0FF00 3F",               // two spaces
        "A000057.055 09FF7 0FF00 3F 9F",             // a space within the payload
        "A240057.055 09FF7 0FF00 3F",                // no such hour
        "A006057.055 09FF7 0FF00 3F",                // no such minute
        "A000060.055 09FF7 0FF00 3F",                // no such second
        "A000057,055 09FF7 0FF00 3F",
        "A00057.055 09FF7 0FF00 3F",                 // a digit short of the time
        "B000057.055 09FF7 0FF00 3F",
        " A000057.055 09FF7 0FF00 3F",
        "A000057.055 09FF7 0FF00 3F\r\r",
        "A000057.055 09FF7 0FF00 3F\rA000057.062 09FF2 1F113 FF",   // two lines run together by a CR
        good + good,                                  // two lines run together
        good.substr(0, 30) + good,                    // a line cut off, then a whole one
        "A000057.055 09FF7 0FF00 3F" + std::string(1, '\0') + "9F",
        "A000057.055 09FF7 0FF00 " + std::string(2 * MaxN2kPayload + 2, 'F'),  // a byte too many
    };
    for (const std::string& line : cases) {
        N2kAsciiLine parsed;
        EXPECT_FALSE(ParseN2kAsciiLine(line, parsed)) << line;
    }
}

TEST(N2kAsciiLine, WritesWhatItReads)
{
    const uint8_t payload[] = {0x3F, 0x9F, 0xDC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0a};
    const N2kMessage message{7, 0x0FF00, 0x09, 0xFF, payload, sizeof payload};
    const N2kAsciiText text = N2kAsciiLineOf(57055, message);
    EXPECT_EQ(text.View(), "A000057.055 09FF7 0FF00 3F9FDCFFFFFFFFFF0A\n");
    N2kAsciiLine parsed;
    ASSERT_TRUE(ParseN2kAsciiLine(text.View().substr(0, text.View().size() - 1), parsed));
    ExpectMessage(parsed, {57055, 7, 0x0FF00, 0x09, 0xFF, {std::begin(payload), std::end(payload)}}, "written");
}

}  // namespace
