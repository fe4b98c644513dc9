/*
 * Chooses the device class by advertised name: names StriveloLayout accepts get a StriveloDevice,
 * and every other name gets an OrvexDevice, each created as a child of parent.
 */
#include "engine/devices/ble/bledevicefactory.h"

#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/strivelodevice.h"

bool isBeltOrSensorName(const QString &advertisedName)
{
    return StriveloLayout::isStriveloName(advertisedName);
}

AbstractDevice *createBleDevice(const QBluetoothDeviceInfo &info, QObject *parent)
{
    if (isBeltOrSensorName(info.name()))
        return new StriveloDevice(info, parent);
    return new OrvexDevice(info, parent);
}
