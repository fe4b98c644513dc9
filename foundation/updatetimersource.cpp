/*
 * Forwards every timer source call to a QTimer it owns and relays the QTimer's timeout as its own
 * timeout signal.
 */
#include "foundation/updatetimersource.h"

#include <QTimer>

QtUpdateTimerSource::QtUpdateTimerSource(QObject *parent)
    : UpdateTimerSource(parent)
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &UpdateTimerSource::timeout);
}

void QtUpdateTimerSource::start(int ms)
{
    m_timer->start(ms);
}

void QtUpdateTimerSource::stop()
{
    m_timer->stop();
}

bool QtUpdateTimerSource::isActive() const
{
    return m_timer->isActive();
}

int QtUpdateTimerSource::remainingTime() const
{
    return m_timer->remainingTime();
}
