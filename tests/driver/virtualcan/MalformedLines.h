// Lines that are not exactly a frame, as a peer of the virtual bus may send them: what a server
// relays, and what a client sends after "can0:". The first seven are those that Qt's plugin
// turned into frames that were never sent, or died of.
#pragma once

#include "VirtualCanLine.h"

#include <string>
#include <string_view>
#include <vector>

struct MalformedLine {
    std::string text;
    const char* fault;
};

inline std::vector<MalformedLine> MalformedFrameLines()
{
    using namespace std::string_view_literals;
    return {
        {"123#X#zz", "data not hexadecimal"},
        {"#X#00", "no identifier"},
        {"abc#X#00", "an identifier that is no number"},
        {"4294967295#X#00", "an identifier of 32 bits"},
        {"536870912#X#0011", "an identifier of 30 bits"},
        {"5#X#00112233445566778899aabbccddeeff", "16 bytes without the CAN FD flag"},
        {"5#", "fields missing"},
        {"2048##01", "a standard identifier of 12 bits"},
        {"99999999999#X#00", "eleven digits"},
        {"-5#X#00", "a sign"},
        {"5#XX#00", "a flag twice"},
        {"5#Q#00", "no such flag"},
        {"5#RF#00", "a remote CAN FD frame"},
        {"5#B#00", "a bit-rate switch without CAN FD"},
        {"5#XF#001122334455667788", "nine bytes, no CAN FD length"},
        {"5#X#0", "half a byte"},
        {"5#X#00#00", "a fourth field"},
        {" 5#X#00", "a leading space"},
        {"5#X#00\r", "a carriage return"},
        {"", "an empty line"},
        {std::string("\0\xff#X#00"sv), "binary"},
        {std::string(MaxLineLength, '1') + "#X#00", "a line too long"},
        {std::string(1 << 20, 'x'), "a megabyte without a line end"},
    };
}
