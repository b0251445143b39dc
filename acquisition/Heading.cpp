#include "Heading.h"

#include "FormControls.h"

float HeadingDegrees = 0.0f;

namespace {

// The field's top values are NMEA 2000's "out of range" (0xFFFE), "data not available"
// (0xFFFF) and reserved (0xFFFD): no heading to show.
constexpr uint16_t LargestHeadingRaw = 0xFFFC;
// The field sits in bytes 1 and 2.
constexpr int HeadingFrameMinLen = 3;

}  // namespace

float ConvertHeading(uint16_t raw)
{
    // The factor is held in extended precision and the product rounded to single precision.
    constexpr long double Factor = 1.0L / 174.0L;
    float degrees = static_cast<float>(raw * Factor);
    if (degrees > 180.0f)
        degrees = degrees - 0.5f;
    return degrees;
}

void ShowHeading(const CanMsg& message)
{
    if (message.Id != HeadingFrameId || message.Len < HeadingFrameMinLen)
        return;
    const uint16_t raw = static_cast<uint16_t>(message.Data[1] | message.Data[2] << 8);
    if (raw > LargestHeadingRaw)
        return;
    HeadingDegrees = ConvertHeading(raw);
    HeadingDisplay->SetValeur(static_cast<int32_t>(HeadingDegrees));
}
