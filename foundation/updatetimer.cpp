#include "foundation/updatetimer.h"

#include <QTimer>

#include <limits>

UpdateTimer::UpdateTimer(unsigned char timeoutMs, unsigned char maxUpdates, QObject *parent)
    : QObject(parent)
    , m_maxUpdates(maxUpdates)
    , m_timeoutMs(timeoutMs)
{
    initTimer();
}

void UpdateTimer::initTimer()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &UpdateTimer::timerTimeout, Qt::QueuedConnection);
    }
    m_timer->stop();
    m_timer->setInterval(m_timeoutMs);
}

void UpdateTimer::setTimeout(unsigned char ms)
{
    m_timeoutMs = ms;
    initTimer();
}

void UpdateTimer::start()
{
    if (m_updateCount < std::numeric_limits<unsigned char>::max())
        ++m_updateCount;
    if (m_updateCount < m_maxUpdates || !m_timer->isActive())
        restartTimer();
}

void UpdateTimer::cancel()
{
    m_timer->stop();
}

void UpdateTimer::timerTimeout()
{
    // The timeout arrives queued: a cancel(), a setTimeout() or an earlier timeout may have
    // stopped the timer since, and then nothing is due any more.
    if (!m_timer->isActive())
        return;
    m_timer->stop();
    m_updateCount = 0;
    emit update();
}

void UpdateTimer::restartTimer()
{
    m_timer->stop();
    m_timer->start();
}
