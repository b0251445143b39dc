// The acquisition loop's clock, in hundredths of a second since the loop started.
#pragma once

#include <cstdint>

// Written by the acquisition thread before each hand-off, read by the pass it hands over.
extern int64_t CurrentTime;
