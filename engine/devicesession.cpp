#include "engine/devicesession.h"

#include "signal/cortexcommon.h"

#include <cmath>

bool DeviceSession::acceptsRate(double rate)
{
    return std::isfinite(rate) && rate >= 0 && rate <= CortexCommon::MaxSamplingRate;
}

bool DeviceSession::release(AbstractDevice **stopped)
{
    if (!device)
        return false;
    *stopped = device;
    started = false;
    info = DeviceInfo();
    frequency = 0;
    device = nullptr;
    connectingDevice.clear();
    return true;
}
