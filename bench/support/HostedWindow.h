// The tool's window in the benchmark's own process, as a user sees it: shown, with its driver
// library bound, the driver's reads passed through the benchmark's `countingRead` (which calls
// the real one, returned in `realRead`), and the application timing its controls' events.
#pragma once

#include "CanDriver.h"
#include "Form1.h"

#include <memory>

std::unique_ptr<TForm1> OpenWindow(CAN_ReadFn countingRead, CAN_ReadFn& realRead);
