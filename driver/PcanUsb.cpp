/*
 * Defines the six exported entry points, each passing its call to the one Channel object,
 * TheChannel; a null pointer is answered ILLPARAMVAL before the channel is reached.
 */
#include "PcanUsb.h"

#include "Channel.h"

#include <cstdio>
#include <type_traits>

// Each entry point's type must equal the function-pointer type that CanDriver.h gives it, so a
// signature that drifts fails to compile.
static_assert(std::is_same_v<decltype(&CAN_Init), CAN_InitFn>);
static_assert(std::is_same_v<decltype(&CAN_Close), CAN_CloseFn>);
static_assert(std::is_same_v<decltype(&CAN_Status), CAN_StatusFn>);
static_assert(std::is_same_v<decltype(&CAN_Write), CAN_WriteFn>);
static_assert(std::is_same_v<decltype(&CAN_Read), CAN_ReadFn>);
static_assert(std::is_same_v<decltype(&CAN_VersionInfo), CAN_VersionInfoFn>);

DriverStatus CAN_Init(uint16_t bitTiming, int msgType)
{
    return TheChannel.Open(bitTiming, msgType);
}

DriverStatus CAN_Close()
{
    return TheChannel.Close();
}

DriverStatus CAN_Status()
{
    return TheChannel.Status();
}

DriverStatus CAN_Write(const CanMsg* message)
{
    return message != nullptr ? TheChannel.Write(*message) : ILLPARAMVAL;
}

DriverStatus CAN_Read(CanMsg* message)
{
    return message != nullptr ? TheChannel.Read(*message) : ILLPARAMVAL;
}

DriverStatus CAN_VersionInfo(char* text)
{
    if (text == nullptr)
        return ILLPARAMVAL;
    // snprintf writes at most VersionInfoSize bytes, terminator included, cutting a longer text
    // short.
    std::snprintf(text, VersionInfoSize,
                  "Pilote CAN Veille_bus %s, SocketCAN, adaptateurs série slcan, passerelles NMEA 2000 et bus virtuel",
                  PCAN_USB_VERSION);
    return 0;
}
