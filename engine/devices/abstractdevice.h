#pragma once

#include "engine/devices/datacounter.h"
#include "engine/devices/devicecapability.h"
#include "engine/devices/deviceclock.h"
#include "foundation/connectionhelper.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The interface through which the engine talks to every source of samples (headsets, belts,
// the generator, the EDF player). A device decodes its input into channel-wise blocks (one inner
// list per channel, samples in microvolts) and hands each to emitSample, which counts it, emits
// dataReady and, with the first block, makes the device CONNECTED.
//
// Threads: a device is created on its engine's node thread and used only there; it emits every
// signal on that thread (the engine takes dataReady queued). Ownership follows the QObject parent.
class AbstractDevice : public QObject
{
    Q_OBJECT
public:
    enum ConnectionState { CONNECTED = 0, NOT_CONNECTED = 1, AWAITING_CONNECTION = 2 };
    Q_ENUM(ConnectionState)

    explicit AbstractDevice(QObject *parent = nullptr);
    ~AbstractDevice() override;

    // Replaces the clock of the device and of its counter (tests); a null clock is ignored.
    void setClock(std::shared_ptr<const DeviceClock> clock);
    const DeviceClock &clock() const { return *m_clock; }

    // Hands one decoded block to the engine. A block without channels does nothing. A block whose
    // first channel holds samples is counted with that many samples; every block with channels is
    // emitted through dataReady (also when it holds no sample) and makes the device CONNECTED.
    void emitSample(const QList<QList<float>> &channelWise);
    // Emits accelerometerDataReady when the block has at least one channel.
    void emitAccelerometerSample(const QList<QList<float>> &channelWise);
    // The counter's current rate, samples per second per channel.
    float dataRate() const;
    DataCounter *counter() const { return m_counter; }

public slots:
    virtual void open() = 0;
    virtual void close() = 0;
    // Starts acquisition at rate (Hz; the virtual devices ignore it); true when it started at once.
    virtual bool start(int rate) = 0;
    virtual bool stop() = 0;
    virtual bool hasBattery() = 0;
    virtual bool hasImpedance() = 0;
    virtual bool hasAccelerometer() { return false; }
    virtual void measureImpedance(bool enable) { Q_UNUSED(enable) }
    virtual QString deviceType() = 0;
    virtual QString deviceVersion() = 0;
    virtual ConnectionState connectionState() { return m_connectionState; }
    virtual QList<QString> channelNames() { return m_channelNames; }
    virtual int channelCount() { return m_channelCount; }
    virtual float samplingRate() { return m_samplingRate; }
    virtual QString name() { return m_name; }
    // The advertised name when a subclass shows another public name, otherwise the name.
    virtual QString privateName() { return m_privateName.isEmpty() ? m_name : m_privateName; }
    virtual int batteryLevel() { return m_batteryLevel; }
    // Percent; values above 100 become 100, -1 means not reported. Emits batteryLevelUpdated
    // only when the stored level changes.
    virtual void setBatteryLevel(int value);
    virtual QString receiverId() { return m_receiverId; }
    virtual void setReceiverId(const QString &id) { m_receiverId = id; }
    virtual void customCommand(const QString &command) { Q_UNUSED(command) }

signals:
    void disconnected();
    void connected();
    void batteryLevelUpdated(int value);
    void dataReady(QList<QList<float>> channelWise);
    void accelerometerDataReady(QList<QList<float>> channelWise);
    void impedanceFetched(QList<double> impedances);
    void connectionStateChanged();
    void wrongDataRate();
    void accelerometerData(float x, float y, float z);

protected:
    void setConnected(bool connected);
    // Stores a changed state and emits connectionStateChanged, then connected or disconnected
    // (nothing more for AWAITING_CONNECTION); an unchanged state emits nothing.
    void setConnectedState(ConnectionState state);

    DataCounter *m_counter = nullptr; // child of the device
    QString m_name;
    QString m_privateName;
    QList<QString> m_channelNames;
    QString m_receiverId;
    int m_channelCount = 0;
    float m_samplingRate = 0;
    // Every connection the device makes to other objects; dropped together with the device.
    ConnectionHelper m_connections;

private:
    int m_batteryLevel = -1;
    ConnectionState m_connectionState = NOT_CONNECTED;
    std::shared_ptr<const DeviceClock> m_clock;
};
