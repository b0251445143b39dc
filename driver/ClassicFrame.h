// What a classic CAN controller sends and receives: identifiers of 11 or 29 bits, 0 to 8 bytes.
#pragma once

#include "CanDriver.h"

inline constexpr uint32_t LargestStandardId = 0x7FF;
inline constexpr uint32_t LargestExtendedId = 0x1FFFFFFF;
inline constexpr uint8_t MaxClassicLength = 8;

// Whether `message` describes a frame that a classic controller can transmit.
inline bool IsClassicFrame(const CanMsg& message)
{
    const bool extended = (message.MsgType & MsgTypeExtended) != 0;
    return message.Len <= MaxClassicLength &&
           message.Id <= (extended ? LargestExtendedId : LargestStandardId);
}
