/*
 * Drives a BLE peripheral through a BleLink. open() asks the link to connect, the queued connected
 * signal starts service discovery, and each service goes either to the battery path (details, then
 * a read of the level byte) or to the subclass. Once acquisition starts, a watchdog compares the
 * counter's last monotonic time with the silence limit and queues stop() when it is exceeded;
 * otherwise it runs the subclass check and periodically re-reads the battery. Stopping and closing
 * share m_stopPending: close() returns early while an acknowledgement is awaited, and
 * finishStopWait clears the flag before calling close().
 */
#include "engine/devices/ble/abstractbledevice.h"

#include "engine/devices/ble/blelink.h"
#include "engine/devices/ble/qtblelink.h"
#include "engine/enginelog.h"
#include "foundation/wktimer.h"

#include <QTimer>

AbstractBleDevice::AbstractBleDevice(const QBluetoothDeviceInfo &info, QObject *parent)
    : AbstractBleDevice(std::make_unique<QtBleLink>(info), parent)
{
    m_deviceInfo = info;
}

// The link is released into a QPointer and parented to the device, so it is deleted with the
// device unless close() drops it first.
AbstractBleDevice::AbstractBleDevice(std::unique_ptr<BleLink> link, QObject *parent)
    : AbstractDevice(parent)
    , m_link(link.release())
{
    if (m_link) {
        m_link->setParent(this);
        wireLink();
    }
}

AbstractBleDevice::~AbstractBleDevice()
{
    // Clears the recorded connections and halts the watchdog before the base destructor deletes
    // the child link and timers.
    m_connections.clear();
    if (m_watchdogTimer)
        m_watchdogTimer->stop();
}

QBluetoothUuid AbstractBleDevice::batteryServiceUuid()
{
    return QBluetoothUuid(QBluetoothUuid::ServiceClassUuid::BatteryService);
}

QBluetoothUuid AbstractBleDevice::batteryLevelUuid()
{
    return QBluetoothUuid(QBluetoothUuid::CharacteristicType::BatteryLevel);
}

void AbstractBleDevice::wireLink()
{
    // Queued: every handler runs from this thread's event loop, never inside the stack's emission.
    const auto queued = Qt::QueuedConnection;
    m_connections << connect(m_link, &BleLink::servicesDiscovered, this,
        &AbstractBleDevice::onServicesDiscovered, queued);
    m_connections << connect(
        m_link, &BleLink::errorOccurred, this, &AbstractBleDevice::onLinkError, queued);
    m_connections << connect(
        m_link, &BleLink::connected, this,
        [this] {
            if (m_link)
                m_link->discoverServices();
        },
        queued);
    m_connections << connect(
        m_link, &BleLink::disconnected, this, &AbstractBleDevice::onLinkDisconnected, queued);
    m_connections << connect(m_link, &BleLink::serviceDetailsDiscovered, this,
        &AbstractBleDevice::onServiceDetailsDiscovered, queued);
    m_connections << connect(m_link, &BleLink::characteristicRead, this,
        &AbstractBleDevice::onCharacteristicRead, queued);
}

QString AbstractBleDevice::bluetoothName() const
{
    return m_link ? m_link->deviceName() : m_name;
}

void AbstractBleDevice::open()
{
    if (!m_link)
        return;
    setConnectedState(AWAITING_CONNECTION);
    m_link->connectToDevice();
}

void AbstractBleDevice::close()
{
    if (!m_link || m_stopPending)
        return;
    // m_link is cleared before disconnecting, so the handlers that test it return early from now
    // on. deleteLater defers the deletion to the event loop, so the link is not destroyed inside
    // the call that closes it.
    BleLink *link = m_link;
    m_link = nullptr;
    link->disconnectFromDevice();
    link->deleteLater();
}

bool AbstractBleDevice::stop()
{
    // Set first, so isStopRequested() is already true while innerStop() and the state change run.
    m_stopRequested = true;
    innerStop();
    stopTimer();
    setConnected(false);
    return true;
}

void AbstractBleDevice::onServicesDiscovered()
{
    if (!m_link)
        return;
    for (const QBluetoothUuid &service : m_link->services()) {
        if (service == batteryServiceUuid()) {
            m_batteryServiceFound = true;
            m_link->discoverServiceDetails(service);
        } else {
            parseDiscoveredService(service);
        }
        if (!m_link) // a subclass may have closed the device
            return;
    }
}

void AbstractBleDevice::onServiceDetailsDiscovered(const QBluetoothUuid &service)
{
    if (service != batteryServiceUuid() || !m_link)
        return;
    // Both flags must hold before startReadBattery() reads, so a peripheral whose Battery Service
    // lacks the level characteristic is never read.
    m_batteryCharacteristicValid = m_link->hasCharacteristic(service, batteryLevelUuid());
    startReadBattery();
}

void AbstractBleDevice::onCharacteristicRead(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (service != batteryServiceUuid() || characteristic != batteryLevelUuid())
        return;
    if (value.isEmpty()) {
        qCDebug(lcEngine) << "BAD BATTERY SERVICE VALUES!";
        return;
    }
    // The first byte is read unsigned: a byte of 200 gives 200, which setBatteryLevel clamps to
    // 100, where a signed read would give -56.
    setBatteryLevel(quint8(value.at(0)));
}

void AbstractBleDevice::onLinkError(const QString &message)
{
    qCDebug(lcEngine).noquote() << bluetoothName() << "Cannot connect to remote device." << message;
    setConnected(false);
}

void AbstractBleDevice::onLinkDisconnected()
{
    qCDebug(lcEngine).noquote() << bluetoothName() << "Error"
                                << "LowEnergy controller disconnected";
    setConnected(false);
    // Nobody is left to acknowledge a stop command.
    if (m_stopPending)
        finishStopWait("link lost");
}

bool AbstractBleDevice::startReadBattery()
{
    if (!m_link || !m_batteryServiceFound || !m_batteryCharacteristicValid)
        return false;
    return m_link->readCharacteristic(batteryServiceUuid(), batteryLevelUuid());
}

bool AbstractBleDevice::isWatchdogActive() const
{
    return m_watchdogTimer && m_watchdogTimer->isActive();
}

void AbstractBleDevice::watchConnection()
{
    counter()->reset(-1);
    // The timer and its connection are made once; a later call only resets the counter and
    // restarts the timer, keeping the tick count and read period.
    if (!m_watchdogTimer) {
        m_watchdogTimer = new WkTimer(this);
        m_watchdogTimer->setInterval(watchdogIntervalMs);
        m_watchTicks = 0;
        m_batteryReadPeriod = defaultBatteryReadPeriod;
        m_connections << connect(m_watchdogTimer, &QTimer::timeout, this,
            &AbstractBleDevice::watchdogTick, Qt::QueuedConnection);
    }
    counter()->touch();
    m_watchdogTimer->start();
}

void AbstractBleDevice::watchdogTick()
{
    // Measured on the monotonic clock: a step of the system clock neither hides a silence nor
    // invents one.
    if (monotonicNow() - counter()->lastMonotonicMs() > silenceLimitMs) {
        // Example: with the last sample at 10000 ms, a tick at 13001 ms gives 3001 > 3000 and the
        // device is lost; at exactly 13000 it is not.
        qCDebug(lcEngine) << "BLE DEVICE DISCONNECTED";
        // Queued: the stop runs after this tick has returned.
        QMetaObject::invokeMethod(
            this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    innerWatchConnection();
    // With 1000 ms ticks and a period of 600, the battery is re-read about every ten minutes of
    // flowing data; silent ticks return above and never advance the count.
    if (++m_watchTicks >= m_batteryReadPeriod) {
        m_watchTicks = 0;
        startReadBattery();
    }
}

void AbstractBleDevice::stopTimer()
{
    // The stop is queued, so the timer stops only when the event loop reaches the call, and a tick
    // queued before it can still run.
    if (m_watchdogTimer)
        QMetaObject::invokeMethod(m_watchdogTimer, "stop", Qt::QueuedConnection);
}

void AbstractBleDevice::awaitStopAcknowledgement()
{
    // Each call restarts the single-shot timer, so a repeated stop gets a fresh 2000 ms window;
    // the timer and its connection are created once.
    m_stopConfirmed = false;
    m_stopPending = true;
    m_stopStartedMs = monotonicNow();
    if (!m_stopTimer) {
        m_stopTimer = new QTimer(this);
        m_stopTimer->setSingleShot(true);
        m_stopTimer->setInterval(stopAckTimeoutMs);
        connect(m_stopTimer, &QTimer::timeout, this, &AbstractBleDevice::stopWaitExpired);
    }
    m_stopTimer->start();
}

void AbstractBleDevice::acknowledgeStop()
{
    m_stopConfirmed = true;
    if (m_stopPending)
        finishStopWait("acknowledged");
}

void AbstractBleDevice::stopWaitExpired()
{
    if (m_stopPending)
        finishStopWait("not acknowledged");
}

void AbstractBleDevice::finishStopWait(const char *how)
{
    // Cleared before close(), which returns early while a stop is pending. The acknowledgement,
    // the timeout and a lost link all end here, and only the first does anything, because each
    // tests m_stopPending.
    m_stopPending = false;
    if (m_stopTimer)
        m_stopTimer->stop();
    qCDebug(lcEngine).noquote() << "STOPPED" << m_name << "in" << (monotonicNow() - m_stopStartedMs)
                                << "ms" << how;
    close();
}

void AbstractBleDevice::reportLostPackets(int count)
{
    // Zero or negative counts are ignored, so packetsLost only carries positive numbers and the
    // total only grows.
    if (count <= 0)
        return;
    m_lostPackets += count;
    emit packetsLost(count);
}
