/*
 * Derives what the Bluetooth LE search shows for a device from its names and channel count: prefix
 * matching, a serial number cut from parentheses, a preferred channel count and one sampling mode
 * per count. describe combines them into a DeviceInfo.
 */
#include "engine/devices/bledevicenames.h"

bool BleDeviceNames::isAllowedName(const QString &advertisedName, const QList<QString> &prefixes)
{
    if (advertisedName.isEmpty())
        return false;
    for (const QString &prefix : prefixes) {
        if (advertisedName.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString BleDeviceNames::serialNumber(const QString &name)
{
    // For "Belt (AB12)": open is 5 and close is 10, so 4 characters lie between them and "AB12" is
    // returned. "(AB)" has open 0 and gives the whole name.
    const qsizetype open = name.indexOf(u'(');
    const qsizetype close = name.lastIndexOf(u')');
    if (open > 0 && close - open - 1 >= 2)
        return name.mid(open + 1, close - open - 1);
    return name;
}

int BleDeviceNames::preferredChannelCount(const QString &name, int channelCount)
{
    // This test must come before the "Ki" test, because these names also start with "Ki".
    if (name.startsWith(u"Kinbrel-2", Qt::CaseInsensitive))
        return 2;
    if (name.startsWith(u"Ki", Qt::CaseInsensitive))
        return 1;
    return channelCount;
}

QMap<int, float> BleDeviceNames::channelModes(int channelCount)
{
    static const QMap<int, float> rates {{1, 1000.0f}, {2, 500.0f}, {4, 125.0f}, {6, 125.0f},
        {8, 125.0f}, {16, 250.0f}, {21, 250.0f}};
    // Counts outside the table, such as 3, give an empty map.
    const auto it = rates.constFind(channelCount);
    if (it == rates.constEnd())
        return {};
    return {{channelCount, it.value()}};
}

DeviceInfo BleDeviceNames::describe(const QString &publicName, int channelCount)
{
    DeviceInfo info;
    info.name = publicName;
    info.serialNumber = serialNumber(publicName);
    info.model = QStringLiteral("Orvex");
    info.maxChannels = channelCount;
    info.channelCount = channelCount;
    info.preferredChannelCount = preferredChannelCount(publicName, channelCount);
    info.battery = -1;
    info.channelModes = channelModes(channelCount);
    return info;
}
