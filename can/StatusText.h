// The driver's status word as the line of condition words shown in the status bar.
#pragma once

#include "CanDriver.h"

inline constexpr size_t StatusTextSize = 256;

// Writes the NUL-terminated text for `status` into `text` (StatusTextSize bytes). The longest
// text, for 0xFFFF, has 129 characters. No allocation: it runs on every pass.
void StatusText(DriverStatus status, char* text);
