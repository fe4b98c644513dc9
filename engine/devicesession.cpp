/*
 * Keeps the engine's device bookkeeping: checks rates, hands out the current device on release,
 * retires a search's objects except the kept virtual ones, and ends reconnection.
 */
#include "engine/devicesession.h"

#include "engine/devices/edfvirtualdevice.h"
#include "engine/devices/generatorvirtualdevice.h"
#include "signal/cortexcommon.h"

#include <cmath>

bool DeviceSession::acceptsRate(double rate)
{
    return std::isfinite(rate) && rate >= 0 && rate <= CortexCommon::MaxSamplingRate;
}

bool DeviceSession::release(AbstractDevice **stopped)
{
    // Bumped before the null check, so even a stop with no current device makes queued blocks
    // stale.
    ++generation;
    startAnnounced = false;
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

QList<AbstractDevice *> DeviceSession::retireFoundDevices()
{
    QList<AbstractDevice *> retired;
    for (AbstractDevice *object : std::as_const(devices)) {
        // The contains check keeps an object listed under two names from being returned, and so
        // deleted, twice.
        if (object != generator && object != edfPlayer && object != device
            && !retired.contains(object))
            retired.append(object);
    }
    devices.clear();
    foundDevices.clear();
    return retired;
}

void DeviceSession::forgetLostDevice()
{
    reconnectDeviceName.clear();
    reconnectMontage.clear();
    reconnectMode = -1;
}

void DeviceSession::describeRunning(const DeviceInfo &listed)
{
    info = listed;
    info.channelCount = channelCount;
    info.preferredChannelCount = channelCount;
}
