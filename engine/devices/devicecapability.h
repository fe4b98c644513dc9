#pragma once

#include <QList>
#include <QString>

// What a device name tells about a Bluetooth LE device before it is connected: its channels in
// order, its sampling rate (Hz; 0 when no rule set one) and its type (empty when no rule matched).
// The headset and belt classes return it from their static capabilityByDeviceName.
struct DeviceCapability
{
    QList<QString> channelNames;
    int samplingRate = 0;
    QString deviceType;
};
