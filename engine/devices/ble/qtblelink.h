#pragma once

#include "engine/devices/ble/blelink.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyCharacteristic>

class QLowEnergyController;
class QLowEnergyService;

// The link over Qt Bluetooth: a central-role QLowEnergyController for one found device and one
// QLowEnergyService object per service whose details were asked for. Both are children of the
// link and die with it.
//
// Without a Bluetooth adapter the controller reports an error at once after connectToDevice
// (errorOccurred); nothing blocks. Lives on its device's thread.
class QtBleLink final : public BleLink
{
    Q_OBJECT
public:
    explicit QtBleLink(const QBluetoothDeviceInfo &info, QObject *parent = nullptr);
    ~QtBleLink() override;

    QString deviceName() const override { return m_info.name(); }
    QBluetoothDeviceInfo deviceInfo() const { return m_info; }

    void connectToDevice() override;
    void disconnectFromDevice() override;
    void discoverServices() override;
    QList<QBluetoothUuid> services() const override;
    void discoverServiceDetails(const QBluetoothUuid &service) override;

    bool hasCharacteristic(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const override;
    bool hasDescriptor(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QBluetoothUuid &descriptor) const override;

    bool readCharacteristic(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic) override;
    bool writeCharacteristic(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value, WriteMode mode) override;
    bool writeDescriptor(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QBluetoothUuid &descriptor, const QByteArray &value) override;

private:
    // The service object of a service whose details were asked for; null otherwise.
    QLowEnergyService *serviceObject(const QBluetoothUuid &service) const;
    // The characteristic of a service whose details were asked for (invalid otherwise); object
    // receives the service object or null.
    QLowEnergyCharacteristic knownCharacteristic(const QBluetoothUuid &service,
        const QBluetoothUuid &characteristic, QLowEnergyService **object) const;
    void wireService(QLowEnergyService *object, const QBluetoothUuid &service);

    QBluetoothDeviceInfo m_info;
    QLowEnergyController *m_controller = nullptr; // child
    QHash<QBluetoothUuid, QLowEnergyService *> m_services; // children
};
