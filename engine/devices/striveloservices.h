#pragma once

#include <QBluetoothUuid>
#include <QByteArray>

// The Bluetooth LE services and characteristics of the belts and the EMG sensor.
// Data service: notifications of samples (all devices), the impedance record (belts, read) and
// motion notifications (EMG sensor). Control service: the command characteristic (written with
// response, signed messages) and the calibration record (belts, read after every start).
namespace StriveloServices {

inline QBluetoothUuid dataService()
{
    return QBluetoothUuid(QStringLiteral("{5775ab91-ee53-57e1-a77b-1c87183bd78c}"));
}
inline QBluetoothUuid dataCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("{75851135-953a-7739-c781-5a935531397a}"));
}
inline QBluetoothUuid impedanceCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("{7cece531-5773-5598-b885-5c193377de57}"));
}
inline QBluetoothUuid motionCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("{a397cc38-e8c3-5d7c-9353-31bae53881ff}"));
}
inline QBluetoothUuid controlService()
{
    return QBluetoothUuid(QStringLiteral("{a183c5a7-1e93-8deb-a113-e8d5bb5581db}"));
}
inline QBluetoothUuid commandCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("{7395ca15-5997-5a1b-a138-75a7a573b8e5}"));
}
inline QBluetoothUuid calibrationCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("{13553757-7d95-5fd9-91b3-87cf759abc79}"));
}

// Values of the Client Characteristic Configuration descriptor (0x2902) of the data and motion
// characteristics.
inline QByteArray notificationsOn()
{
    return QByteArray::fromHex("0100");
}
inline QByteArray notificationsOff()
{
    return QByteArray::fromHex("0000");
}

} // namespace StriveloServices
