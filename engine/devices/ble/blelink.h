#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The connection to one Bluetooth LE peripheral as the devices see it: connect, walk the
// services, read and write characteristics, switch notifications through descriptors and receive
// notifications. Services, characteristics and descriptors are named by UUID only, so device
// logic never holds stack objects (which cannot exist without an adapter).
//
// Implementations: QtBleLink (Qt Bluetooth, the real stack) and SimulatedBlePeripheral (a fake
// peripheral for tests and demonstrations).
//
// Contract of every implementation:
// - Results arrive as signals, never from inside the call that asked for them.
// - After connectToDevice: connected() or errorOccurred(); later disconnected() when the link
// drops.
// - After discoverServices: servicesDiscovered(), then services() lists the services in the
//   peripheral's order.
// - After discoverServiceDetails(service): serviceDetailsDiscovered(service) once its
//   characteristics and descriptors are known (hasCharacteristic/hasDescriptor answer from then
//   on), or serviceError(service, text).
// - read/write return false (and emit nothing) for an unknown service, characteristic or
//   descriptor or without a connection; otherwise the answer comes as characteristicRead,
//   characteristicWritten (write with response, once acknowledged; a write without response is
//   never acknowledged) or descriptorWritten, or as serviceError.
// - characteristicChanged carries each notification's value.
//
// Threads: a link lives on its device's thread and is used only there; it emits there.
class BleLink : public QObject
{
    Q_OBJECT
public:
    enum class WriteMode { WithResponse, WithoutResponse };
    Q_ENUM(WriteMode)

    using QObject::QObject;

    // The advertised name of the peripheral.
    virtual QString deviceName() const = 0;

    virtual void connectToDevice() = 0;
    virtual void disconnectFromDevice() = 0;
    virtual void discoverServices() = 0;
    virtual QList<QBluetoothUuid> services() const = 0;
    virtual void discoverServiceDetails(const QBluetoothUuid &service) = 0;

    virtual bool hasCharacteristic(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const = 0;
    virtual bool hasDescriptor(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QBluetoothUuid &descriptor) const = 0;

    virtual bool readCharacteristic(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic)
        = 0;
    virtual bool writeCharacteristic(const QBluetoothUuid &service,
        const QBluetoothUuid &characteristic, const QByteArray &value, WriteMode mode)
        = 0;
    virtual bool writeDescriptor(const QBluetoothUuid &service,
        const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
        const QByteArray &value)
        = 0;

    // The Client Characteristic Configuration descriptor and its two values, which switch the
    // notifications of a characteristic on and off.
    static QBluetoothUuid clientConfiguration()
    {
        return QBluetoothUuid(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    }
    static QByteArray notificationsOn() { return QByteArray::fromHex("0100"); }
    static QByteArray notificationsOff() { return QByteArray::fromHex("0000"); }

signals:
    void connected();
    void disconnected();
    // The connection failed or broke; message names the cause.
    void errorOccurred(const QString &message);
    void servicesDiscovered();
    void serviceDetailsDiscovered(const QBluetoothUuid &service);
    void serviceError(const QBluetoothUuid &service, const QString &message);
    void characteristicRead(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void characteristicWritten(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void characteristicChanged(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void descriptorWritten(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QBluetoothUuid &descriptor, const QByteArray &value);
};
