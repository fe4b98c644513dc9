/*
 * Implements BleLink in memory. The builder calls fill a service list and a map of characteristics
 * keyed by the (service, characteristic) pair. Each request is checked synchronously and returns a
 * bool. Its answer is posted through the event loop and checks m_connected again at delivery, so a
 * disconnect in between suppresses it. Writes are recorded, passed to the onWrite hook, then
 * acknowledged; descriptor writes set the notifying flag that notify consults. Clients must
 * connect, discover services and discover a service's details before reads, writes or
 * notifications succeed.
 */
#include "engine/devices/ble/simulatedbleperipheral.h"

SimulatedBlePeripheral::SimulatedBlePeripheral(const QString &name, QObject *parent)
    : BleLink(parent)
    , m_name(name)
{ }

// A queued invocation with this as context runs f later on the object's thread and is discarded
// when the object is destroyed first.
template <typename F> void SimulatedBlePeripheral::post(F f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void SimulatedBlePeripheral::addService(const QBluetoothUuid &service)
{
    // Duplicates are ignored, so the list keeps the order in which each service was first added.
    if (!m_services.contains(service))
        m_services.append(service);
}

void SimulatedBlePeripheral::addCharacteristic(const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, const QByteArray &value, bool withNotifications)
{
    addService(service);
    // operator[] creates the entry or overwrites the value and notify switch of an existing one.
    Characteristic &c = m_characteristics[Key(service, characteristic)];
    c.value = value;
    c.hasNotifySwitch = withNotifications;
}

void SimulatedBlePeripheral::setValue(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    // An unknown characteristic is ignored rather than created.
    auto it = m_characteristics.find(Key(service, characteristic));
    if (it != m_characteristics.end())
        it->value = value;
}

void SimulatedBlePeripheral::disconnectNow()
{
    // A second call while disconnected emits nothing more.
    if (!m_connected)
        return;
    m_connected = false;
    // Notification switches reset, so after reconnecting the client must enable notifications
    // again.
    for (Characteristic &c : m_characteristics)
        c.notifying = false;
    post([this] { emit disconnected(); });
}

bool SimulatedBlePeripheral::notify(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (!m_connected || !notificationsEnabled(service, characteristic))
        return false;
    // Dropped notifications still count as sent: after dropNextNotifications(2), three notify
    // calls return true, but only the third posts characteristicChanged.
    if (m_dropNotifications > 0) {
        --m_dropNotifications;
        return true;
    }
    post([this, service, characteristic, value] {
        emit characteristicChanged(service, characteristic, value);
    });
    return true;
}

bool SimulatedBlePeripheral::notificationsEnabled(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const
{
    const auto it = m_characteristics.constFind(Key(service, characteristic));
    return it != m_characteristics.cend() && it->notifying;
}

void SimulatedBlePeripheral::connectToDevice()
{
    // A refused connection leaves m_connected false, so every later request is refused too.
    if (m_refuseConnection) {
        post(
            [this] { emit errorOccurred(QStringLiteral("connection refused by the peripheral")); });
        return;
    }
    m_connected = true;
    // disconnectNow may run before this is delivered; connected is then not emitted.
    post([this] {
        if (m_connected)
            emit connected();
    });
}

void SimulatedBlePeripheral::disconnectFromDevice()
{
    disconnectNow();
}

void SimulatedBlePeripheral::discoverServices()
{
    post([this] {
        if (m_connected)
            emit servicesDiscovered();
    });
}

QList<QBluetoothUuid> SimulatedBlePeripheral::services() const
{
    // Services are hidden while disconnected, as a real stack knows none before connecting.
    return m_connected ? m_services : QList<QBluetoothUuid>();
}

void SimulatedBlePeripheral::discoverServiceDetails(const QBluetoothUuid &service)
{
    post([this, service] {
        // Connection and service existence are checked at delivery, not at the call.
        if (!m_connected || !m_services.contains(service)) {
            emit serviceError(service, QStringLiteral("service not offered by the peripheral"));
            return;
        }
        m_discoveredServices.insert(service);
        emit serviceDetailsDiscovered(service);
    });
}

bool SimulatedBlePeripheral::knows(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const
{
    // A characteristic is usable only while connected, after its service's details were
    // discovered, and once it was added.
    return m_connected && m_discoveredServices.contains(service)
        && m_characteristics.contains(Key(service, characteristic));
}

bool SimulatedBlePeripheral::hasCharacteristic(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const
{
    return knows(service, characteristic);
}

bool SimulatedBlePeripheral::hasDescriptor(const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor) const
{
    // The client configuration descriptor is the only descriptor simulated, and only
    // characteristics added with notifications have it.
    return knows(service, characteristic) && descriptor == clientConfiguration()
        && m_characteristics.value(Key(service, characteristic)).hasNotifySwitch;
}

bool SimulatedBlePeripheral::readCharacteristic(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic)
{
    if (!knows(service, characteristic))
        return false;
    post([this, service, characteristic] {
        // The value is taken at delivery, so a setValue between the call and delivery changes the
        // answer.
        if (m_connected)
            emit characteristicRead(service, characteristic,
                m_characteristics.value(Key(service, characteristic)).value);
    });
    return true;
}

bool SimulatedBlePeripheral::writeCharacteristic(const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, const QByteArray &value, WriteMode mode)
{
    if (!knows(service, characteristic))
        return false;
    // The null descriptor UUID marks this record as a characteristic write.
    const Write write {service, characteristic, QBluetoothUuid(), value, mode};
    m_writes.append(write);
    onWrite(write);
    // Writes without response are never acknowledged; with response they are acknowledged unless
    // acknowledgements were switched off.
    if (mode == WriteMode::WithResponse && m_acknowledgeWrites) {
        post([this, service, characteristic, value] {
            if (m_connected)
                emit characteristicWritten(service, characteristic, value);
        });
    }
    return true;
}

bool SimulatedBlePeripheral::writeDescriptor(const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor, const QByteArray &value)
{
    if (!hasDescriptor(service, characteristic, descriptor))
        return false;
    const Write write {service, characteristic, descriptor, value, WriteMode::WithResponse};
    m_writes.append(write);
    // Any value other than notificationsOn() switches notifications off; the flag is set before
    // onWrite runs, so the hook already sees the new state.
    m_characteristics[Key(service, characteristic)].notifying = value == notificationsOn();
    onWrite(write);
    // Descriptor writes are acknowledged regardless of mode whenever acknowledgements are on.
    if (m_acknowledgeWrites) {
        post([this, service, characteristic, descriptor, value] {
            if (m_connected)
                emit descriptorWritten(service, characteristic, descriptor, value);
        });
    }
    return true;
}
