#pragma once

#include "engine/devices/deviceclock.h"
#include "foundation/manualclock.h"

// The manual clock under the name the device tests use.
using ManualDeviceClock = ManualClock;
