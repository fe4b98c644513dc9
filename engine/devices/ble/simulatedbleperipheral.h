#pragma once

#include "engine/devices/ble/blelink.h"

#include <QHash>
#include <QMap>
#include <QSet>

// A fake Bluetooth LE peripheral behind the link interface, for tests and demonstrations: it
// holds services with characteristics (and their notification switches), answers reads with the
// stored values, acknowledges writes or withholds the acknowledgement, records every write, sends
// notifications once they are switched on, drops some on request and disconnects on demand.
//
// Every answer is posted to the event loop (never emitted inside the call), as a real stack does.
// Lives on one thread; used only there.
class SimulatedBlePeripheral : public BleLink
{
    Q_OBJECT
public:
    struct Write
    {
        QBluetoothUuid service;
        QBluetoothUuid characteristic;
        QBluetoothUuid descriptor; // null for a characteristic write
        QByteArray value;
        WriteMode mode = WriteMode::WithResponse;
    };

    explicit SimulatedBlePeripheral(const QString &name, QObject *parent = nullptr);

    // --- Building the peripheral (before connecting) ---
    void addService(const QBluetoothUuid &service);
    // Adds a characteristic with a stored value; withNotifications gives it the notification
    // switch (Client Characteristic Configuration descriptor). Adds the service when missing.
    void addCharacteristic(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value = {}, bool withNotifications = false);
    void setValue(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);

    // --- Behaviour ---
    // A refused connection: connectToDevice answers with errorOccurred.
    void setConnectionRefused(bool refused) { m_refuseConnection = refused; }
    // Whether writes with response are acknowledged (default true).
    void setAcknowledgeWrites(bool acknowledge) { m_acknowledgeWrites = acknowledge; }
    // The next n notifications are lost in the air.
    void dropNextNotifications(int n) { m_dropNotifications = qMax(0, n); }
    // The peripheral goes away: the link reports disconnected.
    void disconnectNow();

    // Sends a notification of the characteristic; false (nothing sent) when not connected, when
    // the characteristic is unknown or its notifications are off. A dropped one returns true.
    bool notify(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    bool notificationsEnabled(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const;
    bool isConnected() const { return m_connected; }

    // Every write received, oldest first.
    QList<Write> writes() const { return m_writes; }
    void clearWrites() { m_writes.clear(); }

    // --- BleLink ---
    QString deviceName() const override { return m_name; }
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

protected:
    // Called for every write a subclass may act on (after it was recorded, before its answer).
    virtual void onWrite(const Write &write) { Q_UNUSED(write) }

private:
    struct Characteristic
    {
        QByteArray value;
        bool hasNotifySwitch = false;
        bool notifying = false;
    };
    using Key = QPair<QBluetoothUuid, QBluetoothUuid>;

    // Runs f from the event loop unless the peripheral died first.
    template <typename F> void post(F f);
    bool knows(const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const;

    QString m_name;
    QList<QBluetoothUuid> m_services; // in the order added
    QSet<QBluetoothUuid> m_discoveredServices;
    QMap<Key, Characteristic> m_characteristics;
    QList<Write> m_writes;
    bool m_refuseConnection = false;
    bool m_acknowledgeWrites = true;
    bool m_connected = false;
    int m_dropNotifications = 0;
};
