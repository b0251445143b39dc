#include "CanDriver.h"

TDriverBinding DriverBinding;
