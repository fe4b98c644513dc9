#include "engine/devices/ble/bledevicefactory.h"

#include "engine/devices/ble/orvexdevice.h"

bool isBeltOrSensorName(const QString &advertisedName)
{
    return advertisedName.startsWith(QLatin1String("SV2"), Qt::CaseInsensitive)
        || advertisedName.startsWith(QLatin1String("TENDRIX"), Qt::CaseInsensitive);
}

AbstractDevice *createBleDevice(const QBluetoothDeviceInfo &info, QObject *parent)
{
    if (isBeltOrSensorName(info.name()))
        return nullptr;
    return new OrvexDevice(info, parent);
}
