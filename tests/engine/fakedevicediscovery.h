#pragma once

// Test doubles of the device search: a discovery that reports what the test tells it, and a
// device whose blocks, connection and loss the test drives.

#include "engine/devices/abstractdevice.h"
#include "engine/devices/devicediscovery.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>

// Counts the engine's start() and stop() calls; the test emits what a discovery would report.
class FakeDeviceDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    using DeviceDiscovery::DeviceDiscovery;

    bool isAdapterReady() override { return adapterReady; }

    void start() override { ++starts; }
    void stop() override { ++stops; }

    // Reports a device advertising name.
    void see(const QString &name)
    {
        emit deviceDiscovered(
            QBluetoothDeviceInfo(QBluetoothAddress(quint64(0x112233445566)), name, 0));
    }

    bool adapterReady = true;
    int starts = 0;
    int stops = 0;
};

// A device of a fixed name and channel count; push() delivers a block as a headset would (the
// first one makes it connected), drop() loses it.
class FakeDevice : public AbstractDevice
{
    Q_OBJECT
public:
    FakeDevice(const QString &name, int channels, QObject *parent)
        : AbstractDevice(parent)
    {
        m_name = name;
        m_channelCount = channels;
    }

    void open() override { ++opens; }
    void close() override { ++closes; }
    bool start(int rate) override
    {
        startedRate = rate;
        return false;
    }
    bool stop() override
    {
        ++stops;
        return true;
    }
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Fake"); }
    QString deviceVersion() override { return QStringLiteral("1"); }

    void push(const QList<QList<float>> &block) { emitSample(block); }
    void drop() { setConnectedState(NOT_CONNECTED); }
    void reportWrongRate() { emit wrongDataRate(); }

    int opens = 0;
    int closes = 0;
    int stops = 0;
    int startedRate = -1;
};
