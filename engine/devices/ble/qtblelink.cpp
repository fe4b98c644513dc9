/*
 * Adapts a Qt Bluetooth central-role controller to the BleLink interface. The controller's
 * connection, discovery and error signals are forwarded as the link's own. The first
 * discoverServiceDetails call for a service creates its QLowEnergyService object and keeps it in
 * m_services. That object's signals are re-emitted with the service UUID attached. Reads and
 * writes first look up that object, so they return false until details were requested and the
 * characteristic or descriptor appears in the service's known details.
 */
#include "engine/devices/ble/qtblelink.h"

#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaEnum>

namespace {

// Finds the enumerator by name in the meta-object and returns the key text for value; when
// valueToKey has no key for it, the number itself is returned, so a value 99 outside the enum
// gives "99".
QString enumText(const char *name, int value, const QMetaObject &meta)
{
    const QMetaEnum metaEnum = meta.enumerator(meta.indexOfEnumerator(name));
    const char *key = metaEnum.valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(value);
}

} // namespace

QtBleLink::QtBleLink(const QBluetoothDeviceInfo &info, QObject *parent)
    : BleLink(parent)
    , m_info(info)
    , m_controller(QLowEnergyController::createCentral(info, this))
{
    connect(m_controller, &QLowEnergyController::connected, this, &BleLink::connected);
    connect(m_controller, &QLowEnergyController::disconnected, this, &BleLink::disconnected);
    connect(
        m_controller, &QLowEnergyController::discoveryFinished, this, &BleLink::servicesDiscovered);
    // The error text joins the controller's own message with the enum key in parentheses, so both
    // the readable message and the exact error code reach the listener.
    connect(m_controller, &QLowEnergyController::errorOccurred, this,
        [this](QLowEnergyController::Error error) {
            emit errorOccurred(QStringLiteral("%1 (%2)").arg(m_controller->errorString(),
                enumText("Error", error, QLowEnergyController::staticMetaObject)));
        });
}

QtBleLink::~QtBleLink() = default;

void QtBleLink::connectToDevice()
{
    m_controller->connectToDevice();
}

void QtBleLink::disconnectFromDevice()
{
    m_controller->disconnectFromDevice();
}

void QtBleLink::discoverServices()
{
    m_controller->discoverServices();
}

QList<QBluetoothUuid> QtBleLink::services() const
{
    return m_controller->services();
}

void QtBleLink::discoverServiceDetails(const QBluetoothUuid &service)
{
    // A service object already in m_services is reused, so it is wired only once and repeated
    // calls never duplicate signal connections.
    QLowEnergyService *object = serviceObject(service);
    if (!object) {
        // createServiceObject returns null for a service the controller does not know; the error
        // is then emitted at once, inside this call, and nothing is stored.
        object = m_controller->createServiceObject(service, this);
        if (!object) {
            emit serviceError(service, QStringLiteral("service not offered by the device"));
            return;
        }
        m_services.insert(service, object);
        wireService(object, service);
    }
    // Full discovery is requested on every call, including for an object created earlier.
    object->discoverDetails(QLowEnergyService::FullDiscovery);
}

// Every lambda captures the service UUID by value and uses the link as context, so connections end
// when the link is destroyed.
void QtBleLink::wireService(QLowEnergyService *object, const QBluetoothUuid &service)
{
    connect(object, &QLowEnergyService::stateChanged, this,
        [this, service](QLowEnergyService::ServiceState state) {
            // Only the RemoteServiceDiscovered state is reported; the intermediate states are
            // ignored.
            if (state == QLowEnergyService::RemoteServiceDiscovered)
                emit serviceDetailsDiscovered(service);
        });
    connect(object, &QLowEnergyService::errorOccurred, this,
        [this, service](QLowEnergyService::ServiceError error) {
            emit serviceError(
                service, enumText("ServiceError", error, QLowEnergyService::staticMetaObject));
        });
    connect(object, &QLowEnergyService::characteristicRead, this,
        [this, service](const QLowEnergyCharacteristic &c, const QByteArray &value) {
            emit characteristicRead(service, c.uuid(), value);
        });
    connect(object, &QLowEnergyService::characteristicWritten, this,
        [this, service](const QLowEnergyCharacteristic &c, const QByteArray &value) {
            emit characteristicWritten(service, c.uuid(), value);
        });
    connect(object, &QLowEnergyService::characteristicChanged, this,
        [this, service](const QLowEnergyCharacteristic &c, const QByteArray &value) {
            emit characteristicChanged(service, c.uuid(), value);
        });
    connect(object, &QLowEnergyService::descriptorWritten, this,
        [this, service, object](const QLowEnergyDescriptor &d, const QByteArray &value) {
            // A descriptor knows only its characteristic's handle: find the characteristic.
            for (const QLowEnergyCharacteristic &c : object->characteristics()) {
                if (c.descriptors().contains(d)) {
                    emit descriptorWritten(service, c.uuid(), d.uuid(), value);
                    return;
                }
            }
        });
}

QLowEnergyService *QtBleLink::serviceObject(const QBluetoothUuid &service) const
{
    // Services whose details were never requested give null through the default value.
    return m_services.value(service, nullptr);
}

bool QtBleLink::hasCharacteristic(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic) const
{
    // knownCharacteristic requires the out-parameter even though this query does not use the
    // service object.
    QLowEnergyService *object = nullptr;
    return knownCharacteristic(service, characteristic, &object).isValid();
}

bool QtBleLink::hasDescriptor(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
    const QBluetoothUuid &descriptor) const
{
    QLowEnergyService *object = nullptr;
    // When the service or characteristic is unknown, the characteristic is invalid and so is any
    // descriptor taken from it, giving false.
    return knownCharacteristic(service, characteristic, &object).descriptor(descriptor).isValid();
}

QLowEnergyCharacteristic QtBleLink::knownCharacteristic(const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, QLowEnergyService **object) const
{
    *object = serviceObject(service);
    // A default-constructed characteristic is invalid, which callers use as the "unknown" signal.
    return *object ? (*object)->characteristic(characteristic) : QLowEnergyCharacteristic();
}

bool QtBleLink::readCharacteristic(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic)
{
    QLowEnergyService *object = nullptr;
    const QLowEnergyCharacteristic c = knownCharacteristic(service, characteristic, &object);
    if (!c.isValid())
        return false;
    // True only means the request was issued; the value arrives later through characteristicRead.
    object->readCharacteristic(c);
    return true;
}

bool QtBleLink::writeCharacteristic(const QBluetoothUuid &service,
    const QBluetoothUuid &characteristic, const QByteArray &value, WriteMode mode)
{
    QLowEnergyService *object = nullptr;
    const QLowEnergyCharacteristic c = knownCharacteristic(service, characteristic, &object);
    if (!c.isValid())
        return false;
    // WriteMode maps one-to-one onto Qt's two write types.
    object->writeCharacteristic(c, value,
        mode == WriteMode::WithResponse ? QLowEnergyService::WriteWithResponse
                                        : QLowEnergyService::WriteWithoutResponse);
    return true;
}

bool QtBleLink::writeDescriptor(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
    const QBluetoothUuid &descriptor, const QByteArray &value)
{
    QLowEnergyService *object = nullptr;
    const QLowEnergyDescriptor d
        = knownCharacteristic(service, characteristic, &object).descriptor(descriptor);
    if (!d.isValid())
        return false;
    // The acknowledgement arrives later through descriptorWritten, once the owning characteristic
    // is found.
    object->writeDescriptor(d, value);
    return true;
}
