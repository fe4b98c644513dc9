/*
 * Implements the base device: a counter built on the device clock tallies the samples of each
 * emitted block, and one connection state drives the connection signals. Because emitSample and
 * setConnectedState share that state, the first block with channels moves a device to CONNECTED
 * without the subclass calling setConnected.
 */
#include "engine/devices/abstractdevice.h"

AbstractDevice::AbstractDevice(QObject *parent)
    : QObject(parent)
    , m_clock(DeviceClock::system())
{
    // The counter is made after m_clock is set in the initializer list, so it starts on the same
    // clock the device reports.
    m_counter = new DataCounter(this, m_clock);
}

AbstractDevice::~AbstractDevice() = default;

void AbstractDevice::setClock(std::shared_ptr<const DeviceClock> clock)
{
    if (!clock)
        return;
    m_clock = clock;
    // m_clock takes its copy before the move, so the device and its counter both hold the new
    // clock.
    m_counter->setClock(std::move(clock));
}

void AbstractDevice::emitSample(const QList<QList<float>> &channelWise)
{
    if (channelWise.isEmpty())
        return;
    // The first channel's length stands for every channel: a block of 8 channels of 32 samples
    // counts 32, not 256.
    const qsizetype samples = channelWise.first().size();
    if (samples > 0)
        m_counter->count(int(samples));
    emit dataReady(channelWise);
    if (m_connectionState != CONNECTED)
        setConnectedState(CONNECTED);
}

void AbstractDevice::emitAccelerometerSample(const QList<QList<float>> &channelWise)
{
    if (!channelWise.isEmpty())
        emit accelerometerDataReady(channelWise);
}

float AbstractDevice::dataRate() const
{
    return float(m_counter->rate());
}

void AbstractDevice::setBatteryLevel(int value)
{
    if (value > 100)
        value = 100;
    if (value == m_batteryLevel)
        return;
    m_batteryLevel = value;
    emit batteryLevelUpdated(value);
}

void AbstractDevice::setConnected(bool connected)
{
    setConnectedState(connected ? CONNECTED : NOT_CONNECTED);
}

void AbstractDevice::setConnectedState(ConnectionState state)
{
    if (state == m_connectionState)
        return;
    m_connectionState = state;
    emit connectionStateChanged();
    if (state == CONNECTED)
        emit connected();
    else if (state == NOT_CONNECTED)
        emit disconnected();
}
