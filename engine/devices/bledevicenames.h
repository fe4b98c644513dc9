#pragma once

#include "signal/signaltypes.h"

#include <QList>
#include <QMap>
#include <QString>

// How the engine's Bluetooth LE search reads device names: which advertised names it accepts
// and the DeviceInfo it offers for a device object's public name and channel count (which device
// class serves a name: StriveloLayout::isStriveloName). Pure functions; any thread.
class BleDeviceNames
{
public:
    // Not empty and starting, ignoring case, with one of the prefixes (the engine's allowed
    // list, lower case).
    static bool isAllowedName(const QString &advertisedName, const QList<QString> &prefixes);

    // The text between the first "(" and the last ")" when the "(" is not the first character
    // and at least two characters lie between them; otherwise the whole name.
    static QString serialNumber(const QString &name);
    // channelCount, except 2 for names starting with "Kinbrel-2" and 1 for other names starting
    // with "Ki" (both ignoring case).
    static int preferredChannelCount(const QString &name, int channelCount);
    // The one mode of a channel count (1 -> 1000 Hz, 2 -> 500, 4, 6, 8 -> 125, 16, 21 -> 250);
    // empty for any other count, which the engine then refuses to start.
    static QMap<int, float> channelModes(int channelCount);

    // The DeviceInfo offered for a found device: model "Orvex", battery -1, maxChannels and
    // channelCount equal to channelCount.
    static DeviceInfo describe(const QString &publicName, int channelCount);
};
