// Loading of the adapter's driver library and binding of its six entry points into
// DriverBinding. The outcome shows in panels 1 and 2 of StatusLine and in the caption.
#pragma once

#include "CanDriver.h"

// The library's file name. The platform maps it to the local one.
inline constexpr const char* DriverLibraryName = "PCAN_USB.DLL";

// Loads the library once per run and binds it; a library that cannot be loaded is reported in
// a message box, and the program goes on without a driver.
void LoadDriver();

// Fills the slots of DriverBinding in their order from `handle`, stopping at the first missing
// entry point, whose slot is left empty. True only when all six were found.
bool BindDriver(void* handle);

// Frees the library and empties the handle and the slots. The adapter is not closed first.
void ReleaseDriver();
