#include "TimeBase.h"

int64_t CurrentTime = 0;
