#pragma once

#include "foundation/clock.h"

// Devices read the time through the foundation's clock seam (wall clock for stamps, monotonic
// clock for pacing and rates); they hold a shared pointer to one.
using DeviceClock = Clock;
