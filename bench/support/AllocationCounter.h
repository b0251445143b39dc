// Counts the program's heap allocations, through a replaced global operator new.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
