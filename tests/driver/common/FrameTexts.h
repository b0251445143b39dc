// Messages and frames as the tests of message frames write them: payloads in hexadecimal,
// frames as "IIIIIIII#BBBB..." (candump's form, upper-case).
#pragma once

#include "CanDriver.h"
#include "HexDigit.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> Bytes(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(HexDigitValue(hex[i]) << 4 | HexDigitValue(hex[i + 1])));
    return bytes;
}

inline std::string FrameText(const CanMsg& frame)
{
    char text[8 + 1 + 16 + 1];
    int at = std::snprintf(text, sizeof text, "%08X#", frame.Id);
    for (int i = 0; i < frame.Len && i < 8; ++i)
        at += std::snprintf(text + at, sizeof text - at, "%02X", frame.Data[i]);
    return text;
}

inline std::vector<std::string> FrameTexts(std::span<const CanMsg> frames)
{
    std::vector<std::string> texts;
    for (const CanMsg& frame : frames)
        texts.push_back(FrameText(frame));
    return texts;
}
