#include "engine/devices/pacedvirtualdevice.h"

#include "foundation/wktimer.h"

PacedVirtualDevice::PacedVirtualDevice(int intervalMs, QObject *parent)
    : AbstractDevice(parent)
{
    m_timer = new WkTimer(this);
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &PacedVirtualDevice::onDataTimer);
}

bool PacedVirtualDevice::isRunning() const
{
    return m_timer->isActive();
}

void PacedVirtualDevice::open()
{
    start(0);
}

void PacedVirtualDevice::close()
{
    m_timer->stop();
}

bool PacedVirtualDevice::start(int rate)
{
    Q_UNUSED(rate)
    // Without this the first tick after a stop would owe the whole pause in one block. A start
    // while running keeps the pacing, so no samples go missing.
    if (!m_timer->isActive())
        m_pacer.restart();
    m_timer->start();
    setConnectedState(CONNECTED);
    return true;
}

bool PacedVirtualDevice::stop()
{
    m_timer->stop();
    return true;
}

int PacedVirtualDevice::calcSampleOnPack()
{
    return m_pacer.take(clock().monotonicMs());
}

void PacedVirtualDevice::onDataTimer()
{
    const int samples = calcSampleOnPack();
    if (samples > 0)
        deliver(samples);
}
