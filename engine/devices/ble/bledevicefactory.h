#pragma once

#include <QBluetoothDeviceInfo>

class AbstractDevice;
class QObject;

// Makes the device object for a discovered Bluetooth LE device whose name the engine accepts:
// a belt or EMG sensor (StriveloDevice, signing with StriveloSigner::shared()) for names
// beginning "SV2" or "TENDRIX" (ignoring case), a headset (OrvexDevice) otherwise. Never null.
// The object is a child of parent and lives on parent's thread.
AbstractDevice *createBleDevice(const QBluetoothDeviceInfo &info, QObject *parent);

// True for names served by the belt and EMG sensor class ("SV2", "TENDRIX", ignoring case).
bool isBeltOrSensorName(const QString &advertisedName);
