#pragma once

#include "engine/devices/abstractdevice.h"
#include "engine/devices/ble/blelink.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QPointer>

#include <memory>

class WkTimer;
class QTimer;

// The device of every source reached over Bluetooth LE (headsets, belts, the EMG sensor). It owns
// the link to the peripheral, connects, walks the services, reads the standard Battery Service
// itself and hands every other service to the subclass (parseDiscoveredService). Once a subclass
// starts acquisition (watchConnection), a one-second watchdog declares the device lost when no
// samples arrived for more than 3000 ms, runs the subclass's periodic check while data flow and
// re-reads the battery every 600 ticks.
//
// Stopping never waits inside the call: a subclass that sends a stop command calls
// awaitStopAcknowledgement() from innerStop(); the link is then closed when the peripheral
// acknowledges (acknowledgeStop) or after stopAckTimeoutMs, from the event loop. Until then
// close() is deferred. After stop() the device delivers no more blocks (isStopRequested), so a
// late notification cannot make a stopped device CONNECTED again. A device is opened once: after
// close() a new device object is needed.
//
// Losses: a subclass reports packets lost on the air with reportLostPackets; the device counts
// them and emits packetsLost.
//
// Threads: the device, its link and its timers live on the engine's node thread; every handler
// runs there, from the event loop (all link signals are taken queued).
class AbstractBleDevice : public AbstractDevice
{
    Q_OBJECT
public:
    static constexpr int watchdogIntervalMs = 1000;
    static constexpr int silenceLimitMs = 3000;
    static constexpr int defaultBatteryReadPeriod = 600;
    static constexpr int stopAckTimeoutMs = 2000;

    // A device over Qt Bluetooth for a found device.
    AbstractBleDevice(const QBluetoothDeviceInfo &info, QObject *parent);
    // A device over the given link (a simulated peripheral, for example); the device owns it.
    AbstractBleDevice(std::unique_ptr<BleLink> link, QObject *parent);
    ~AbstractBleDevice() override;

    static QBluetoothUuid batteryServiceUuid();
    static QBluetoothUuid batteryLevelUuid();

    // The found device (an invalid info for a device built over a given link).
    QBluetoothDeviceInfo bluetoothDeviceInfo() const { return m_deviceInfo; }
    // The link, or null once closed.
    BleLink *link() const { return m_link; }

    // Packets lost on the air since construction.
    qint64 lostPacketCount() const { return m_lostPackets; }
    bool isStopRequested() const { return m_stopRequested; }
    bool isWatchdogActive() const;
    // True while a stop command waits for its acknowledgement.
    bool isStopPending() const { return m_stopPending; }

public slots:
    // Asks the link to connect (AWAITING_CONNECTION); nothing once closed.
    void open() override;
    // Disconnects and drops the link; deferred while a stop waits for its acknowledgement.
    void close() override;
    // innerStop(), then the watchdog stops and the device becomes NOT_CONNECTED; true.
    bool stop() override;
    bool hasBattery() override { return true; }

    // One watchdog tick; the watchdog timer runs it every second. Public so tests can drive the
    // watchdog tick by tick with a manual clock.
    void watchdogTick();
    // The stop acknowledgement did not come in time: the link is closed anyway. Run by the stop
    // timer; public for tests.
    void stopWaitExpired();

signals:
    // count packets were lost on the air (count > 0).
    void packetsLost(int count);

protected:
    // Called once for every discovered service other than the Battery Service, in the order the
    // peripheral lists them.
    virtual void parseDiscoveredService(const QBluetoothUuid &service) = 0;
    // The subclass's periodic check, run by every watchdog tick that found data flowing.
    virtual void innerWatchConnection() { }
    // The subclass's stop of acquisition, run first by stop().
    virtual void innerStop() = 0;

    // Starts (or restarts) the watchdog and the sample counter; called when acquisition started.
    void watchConnection();
    // Reads the battery level when the Battery Service is known; false otherwise.
    bool startReadBattery();
    // Stops the watchdog timer through a queued call.
    void stopTimer();

    // Begins the wait for a stop command's acknowledgement (see the class comment).
    void awaitStopAcknowledgement();
    // The stop command was acknowledged: stopConfirmed is set and the pending close happens.
    void acknowledgeStop();

    void reportLostPackets(int count);

    // Milliseconds on the device clock's monotonic time.
    qint64 monotonicNow() const { return clock().monotonicMs(); }

    QBluetoothDeviceInfo m_deviceInfo;
    bool m_startPending = false;
    bool m_stopConfirmed = false;

private:
    void wireLink();
    void onServicesDiscovered();
    void onServiceDetailsDiscovered(const QBluetoothUuid &service);
    void onCharacteristicRead(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void onLinkError(const QString &message);
    void onLinkDisconnected();
    void finishStopWait(const char *how);
    QString bluetoothName() const;

    QPointer<BleLink> m_link; // child until closed
    bool m_batteryServiceFound = false;
    bool m_batteryCharacteristicValid = false;
    WkTimer *m_watchdogTimer = nullptr; // child
    int m_watchTicks = 0;
    int m_batteryReadPeriod = defaultBatteryReadPeriod;
    bool m_stopRequested = false;
    bool m_stopPending = false;
    qint64 m_stopStartedMs = 0;
    QTimer *m_stopTimer = nullptr; // child, single shot
    qint64 m_lostPackets = 0;
};
