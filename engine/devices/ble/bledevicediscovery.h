#pragma once

#include "engine/devices/devicediscovery.h"

#include <QBluetoothDeviceDiscoveryAgent>

#include <functional>

// The production discovery over Qt Bluetooth: QBluetoothLocalDevice tells whether an adapter is
// there and powered (it is asked to power on first), QBluetoothDeviceDiscoveryAgent searches.
//
// Every start() ends with exactly one of finished(), canceled() (after stop()) or
// errorOccurred(): without a ready adapter at once, and when the agent reports an error (an
// adapter that vanished, an input/output error ...) as soon as it does, so a failed search never
// stays running. A start() while a search runs restarts it without an end signal for the first.
//
// Threads: lives on the GUI thread; start() and stop() run there (the engine posts them).
// isAdapterReady() may be called from any thread: it touches no member but the adapter check.
class BleDeviceDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    // Answers whether an adapter is ready; the default asks QBluetoothLocalDevice. Tests pass
    // their own to reach the agent on a machine without an adapter.
    using AdapterCheck = std::function<bool()>;

    explicit BleDeviceDiscovery(QObject *parent = nullptr, AdapterCheck adapterCheck = {});
    ~BleDeviceDiscovery() override;

    bool isAdapterReady() override;
    // True from start() until the search ended (finished, canceled or error).
    bool isRunning() const { return m_running; }
    // The agent (a child of this object).
    QBluetoothDeviceDiscoveryAgent *agent() const { return m_agent; }

    // QBluetoothLocalDevice: valid, powered on after powerOn(), host mode not powered off.
    static bool localAdapterReady();

public slots:
    void start() override;
    void stop() override;

private:
    void onAgentError(QBluetoothDeviceDiscoveryAgent::Error error);
    void onAgentFinished();

    AdapterCheck m_adapterCheck;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr; // child
    bool m_running = false;
};
