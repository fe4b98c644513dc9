#pragma once

#include "foundation/connectionhelper.h"
#include "signal/signaltypes.h"

#include <QList>
#include <QMap>
#include <QString>

#include <atomic>

class AbstractDevice;

// The device side of one engine: the current device and its description, rate and channel
// count, the devices found by a search and their objects, and the started and searching flags.
// The device search, the start and the reconnection keep their state here.
// Not thread-safe except the two flags: the engine uses it under its lock.
struct DeviceSession
{
    // True for a rate (Hz) the engine accepts from a device: finite, not negative and at most
    // CortexCommon::MaxSamplingRate, which bounds every buffer, filter and analyser it sizes.
    static bool acceptsRate(double rate);

    // Forgets the current device (state only) and hands its object out through stopped; true
    // when one was current.
    bool release(AbstractDevice **stopped);

    AbstractDevice *device = nullptr; // owned through devices and its QObject parent
    DeviceInfo info;
    float frequency = 0; // Hz
    int channelCount = 0;
    QList<DeviceInfo> foundDevices;
    QMap<QString, AbstractDevice *> devices;
    QString connectingDevice;
    QString reconnectDeviceName;
    ConnectionHelper connections; // node thread only
    std::atomic<bool> started {false};
    std::atomic<bool> searching {false};
};
