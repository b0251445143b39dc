// Stand-in for the Win32 Sleep: blocks the calling thread, serving nothing meanwhile.
#pragma once

#include <cstdint>

void Sleep(uint32_t milliseconds);
