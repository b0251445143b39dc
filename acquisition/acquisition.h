// Frame acquisition and analysis: the time base, the frame table and its pass.
#pragma once

#include "FrameTable.h"
#include "Heading.h"
#include "StatusShown.h"
#include "ThreadPilote.h"
#include "TimeBase.h"
