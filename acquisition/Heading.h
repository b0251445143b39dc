// The autopilot's vessel heading (NMEA 2000 PGN 127250) shown on the heading display.
#pragma once

#include "CanDriver.h"

#include <cstdint>

// Priority 2, PGN 127250, source address 0: the whole identifier is compared.
inline constexpr uint32_t HeadingFrameId = 0x09F11200;

// The last decoded heading, before truncation.
extern float HeadingDegrees;

// Degrees for a raw heading field (unsigned, 0.0001 rad units) by the instrument's own
// conversion: a factor of 1/174 rather than the exact 1/174.533, half a degree taken back above
// 180. The display shows the value truncated.
float ConvertHeading(uint16_t raw);

// The heading branch of the frame pass: sets the display's value for a heading frame that
// carries a heading.
void ShowHeading(const CanMsg& message);
