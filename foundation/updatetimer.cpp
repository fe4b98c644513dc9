/*
 * Debounces start() calls onto a timer source. Each start() counts a postponement and re-arms the
 * interval while below the maximum or when the source is idle. The queued timeout resets the count
 * and emits update(). The source is created or handed in and is owned as a child.
 */
#include "foundation/updatetimer.h"

#include "foundation/updatetimersource.h"

#include <limits>

UpdateTimer::UpdateTimer(unsigned char timeoutMs, unsigned char maxUpdates, QObject *parent)
    : UpdateTimer(timeoutMs, maxUpdates, std::make_unique<QtUpdateTimerSource>(), parent)
{ }

UpdateTimer::UpdateTimer(unsigned char timeoutMs, unsigned char maxUpdates,
    std::unique_ptr<UpdateTimerSource> source, QObject *parent)
    : QObject(parent)
    , m_timer(source.release())
    , m_maxUpdates(maxUpdates)
    , m_timeoutMs(timeoutMs)
{
    // The released source is owned through the Qt parent from here on and is deleted with this
    // timer.
    m_timer->setParent(this);
    connect(m_timer, &UpdateTimerSource::timeout, this, &UpdateTimer::timerTimeout,
        Qt::QueuedConnection);
    initTimer();
}

void UpdateTimer::initTimer()
{
    m_timer->stop();
}

void UpdateTimer::setTimeout(unsigned char ms)
{
    m_timeoutMs = ms;
    initTimer();
}

void UpdateTimer::start()
{
    // Example with maxUpdates 3: the first and second start() restart the interval, and the third
    // leaves it running, so update() comes at most one interval after the second start().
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
    // Resetting the count gives the next burst its postponements again.
    m_updateCount = 0;
    emit update();
}

void UpdateTimer::restartTimer()
{
    m_timer->stop();
    m_timer->start(m_timeoutMs);
}
