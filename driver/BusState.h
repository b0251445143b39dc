// What the error frames of the device say about the bus, in the driver's status bits.
#pragma once

#include "CanDriver.h"

#include <QCanBusFrame>

// The bus state once `errorFrame` has been reported in state `current` (0, BUSLIGHT, BUSHEAVY or
// BUSOFF): bus off gives BUSOFF; a controller that reached error passive BUSHEAVY, its warning
// level BUSLIGHT; one back to error active, or restarted, 0. Other errors leave it unchanged.
DriverStatus BusStateAfter(DriverStatus current, const QCanBusFrame& errorFrame);

// The controller reports that its receive buffer overflowed: frames were lost before the driver.
bool ReportsControllerOverrun(const QCanBusFrame& errorFrame);
