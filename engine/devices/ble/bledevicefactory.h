#pragma once

#include <QBluetoothDeviceInfo>

class AbstractDevice;
class QObject;

// Makes the device object for a discovered Bluetooth LE device whose name the engine accepts:
// a belt or EMG sensor for names beginning "SV2" or "TENDRIX" (ignoring case), a headset
// otherwise. Returns null for a name whose device class the program does not have (the belt and
// the EMG sensor, for now); the caller then offers nothing. The object is a child of parent and
// lives on parent's thread.
AbstractDevice *createBleDevice(const QBluetoothDeviceInfo &info, QObject *parent);

// True for names served by the belt and EMG sensor class ("SV2", "TENDRIX", ignoring case).
bool isBeltOrSensorName(const QString &advertisedName);
