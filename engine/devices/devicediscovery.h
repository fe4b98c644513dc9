#pragma once

#include <QBluetoothDeviceInfo>
#include <QObject>
#include <QString>

class AbstractDevice;

// The Bluetooth LE side of a device search, as the engine sees it. The production
// implementation wraps QBluetoothDeviceDiscoveryAgent and QBluetoothLocalDevice; tests use a
// fake that reports devices by name (QBluetoothDeviceInfo can be made without an adapter).
//
// Threads: the object lives on the GUI thread. The engine never calls start() or stop()
// directly from its node thread: it posts them (QMetaObject::invokeMethod, queued). Its
// signals reach the engine through queued connections. isAdapterReady() may be called from any
// thread.
class DeviceDiscovery : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~DeviceDiscovery() override = default;

    // True when a local adapter exists and is powered on (after an attempt to power it on).
    virtual bool isAdapterReady() = 0;

public slots:
    // Starts a discovery; a discovery already running restarts. Ends with finished(), canceled()
    // or errorOccurred(); never with nothing.
    virtual void start() = 0;
    // Ends a running discovery (canceled() follows); nothing when none runs.
    virtual void stop() = 0;

signals:
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void finished();
    void canceled();
    // The discovery ended with an error (no adapter, adapter off, input/output error ...).
    void errorOccurred(const QString &message);
};
