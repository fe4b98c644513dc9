/*
 * Wraps a Qt device discovery agent behind the engine's DeviceDiscovery interface. start() checks
 * the adapter, then starts or restarts the agent, and m_running gates what the agent reports:
 * devices are forwarded only while it is set. Each ending path (stop, agent finished, agent error)
 * tests and then clears m_running, so a running search emits at most one of canceled, finished or
 * errorOccurred.
 */
#include "engine/devices/ble/bledevicediscovery.h"

#include "engine/enginelog.h"

#include <QBluetoothLocalDevice>
#include <QMetaEnum>

BleDeviceDiscovery::BleDeviceDiscovery(QObject *parent, AdapterCheck adapterCheck)
    : DeviceDiscovery(parent)
    , m_adapterCheck(adapterCheck ? std::move(adapterCheck) : AdapterCheck(&localAdapterReady))
    , m_agent(new QBluetoothDeviceDiscoveryAgent(this))
{
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
        [this](const QBluetoothDeviceInfo &info) {
            if (m_running)
                emit deviceDiscovered(info);
        });
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this,
        &BleDeviceDiscovery::onAgentFinished);
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
        &BleDeviceDiscovery::onAgentError);
    // The agent's canceled() is not forwarded: it only follows our own stop() (which reports the
    // cancellation itself) or the stop of a restart, which must not end the new search.
}

BleDeviceDiscovery::~BleDeviceDiscovery()
{
    if (m_agent->isActive())
        m_agent->stop();
}

bool BleDeviceDiscovery::localAdapterReady()
{
    QBluetoothLocalDevice local;
    if (!local.isValid()) {
        qCDebug(lcEngine) << "No local BLE device";
        return false;
    }
    // Power-on is requested and the host mode read at once; the adapter counts as ready unless it
    // still reports powered off.
    local.powerOn();
    return local.hostMode() != QBluetoothLocalDevice::HostPoweredOff;
}

bool BleDeviceDiscovery::isAdapterReady()
{
    return m_adapterCheck();
}

void BleDeviceDiscovery::start()
{
    if (!isAdapterReady()) {
        // A failed check also ends a running search: the flag is cleared and the agent stopped,
        // and the error is emitted even when nothing was running.
        m_running = false;
        if (m_agent->isActive())
            m_agent->stop();
        emit errorOccurred(QStringLiteral("no Bluetooth adapter is ready"));
        return;
    }
    // Stopping the active agent turns start() into a restart; m_running stays true and the agent's
    // canceled signal is not forwarded, so the new search goes on.
    if (m_agent->isActive())
        m_agent->stop(); // restart
    // Set before the call: the agent may report an error from inside start().
    m_running = true;
    m_agent->start();
}

void BleDeviceDiscovery::stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_agent->isActive())
        m_agent->stop();
    emit canceled();
}

void BleDeviceDiscovery::onAgentFinished()
{
    if (!m_running)
        return;
    m_running = false;
    emit finished();
}

void BleDeviceDiscovery::onAgentError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    if (!m_running)
        return;
    m_running = false;
    const QString text = m_agent->errorString();
    const char *name
        = QMetaEnum::fromType<QBluetoothDeviceDiscoveryAgent::Error>().valueToKey(int(error));
    qCDebug(lcEngine).noquote() << "BLE SEARCH ERROR" << (name ? name : "") << text;
    if (m_agent->isActive())
        m_agent->stop();
    // When the agent gives no text, the message falls back to the error's enum key, then to a
    // fixed phrase, so it is never empty.
    emit errorOccurred(text.isEmpty() ? QString::fromLatin1(name ? name : "search failed") : text);
}
