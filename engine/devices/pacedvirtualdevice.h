#pragma once

#include "engine/devices/abstractdevice.h"
#include "engine/devices/samplepacer.h"

#include <QString>

class WkTimer;

// The common part of the virtual devices (signal generator, EDF player): a timer whose every
// tick asks the pacer how many samples per channel fell due on the device clock's monotonic time
// and, when any did, has the subclass deliver a block of that many.
//
// A start while stopped begins the pacing afresh (its first tick delivers nothing), so a pause is
// never delivered as one block; a start while running keeps the pacing, so no samples go missing.
//
// Lives on its engine's node thread; every operation is called there.
class PacedVirtualDevice : public AbstractDevice
{
    Q_OBJECT
public:
    bool isRunning() const;

public slots:
    // Starts the timer (start(0)).
    void open() override;
    // Stops the timer.
    void close() override;
    // Ignores rate; starts the timer (pacing afresh when it was stopped), becomes CONNECTED and
    // returns true.
    bool start(int rate) override;
    // Stops the timer; the connection state stays.
    bool stop() override;
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    bool hasAccelerometer() override { return false; }
    QString deviceVersion() override { return QStringLiteral("1"); }

protected:
    // The timer ticks every intervalMs milliseconds once started; it is created stopped.
    PacedVirtualDevice(int intervalMs, QObject *parent);

    // Hands one block of `samples` samples per channel (above 0) to emitSample, or nothing when
    // the device has nothing to play.
    virtual void deliver(int samples) = 0;

    SamplePacer m_pacer;

private slots:
    void onDataTimer();

private:
    // Samples per channel owed at this tick.
    int calcSampleOnPack();

    WkTimer *m_timer = nullptr; // child
};
