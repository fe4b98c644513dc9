#include "engine/devices/samplepacer.h"

#include <cmath>
#include <limits>

void SamplePacer::setRate(double samplesPerSecond)
{
    if (!std::isfinite(samplesPerSecond) || samplesPerSecond < 0)
        samplesPerSecond = 0;
    if (samplesPerSecond == m_rate)
        return;
    m_rate = samplesPerSecond;
    // Count afresh from the last tick at the new rate, so the time already paid for is not
    // priced again.
    m_anchorMs = m_lastMs;
    m_delivered = 0;
}

int SamplePacer::take(qint64 nowMs)
{
    if (!m_started || nowMs < m_lastMs) {
        m_started = true;
        m_anchorMs = m_lastMs = nowMs;
        m_delivered = 0;
        return 0;
    }
    const qint64 gap = nowMs - m_lastMs;
    if (gap > maxCatchUpMs)
        m_anchorMs += gap - maxCatchUpMs; // the excess is never owed
    m_lastMs = nowMs;
    if (m_rate <= 0)
        return 0;

    // For an integer rate the product is an exact integer in double, and the correctly rounded
    // quotient by 1000 cannot fall below a whole number it equals: the floor is exact.
    const double due = std::floor(double(nowMs - m_anchorMs) * m_rate / 1000.0);
    const qint64 owed = qint64(due) - m_delivered;
    if (owed <= 0)
        return 0;
    m_delivered += owed;
    return int(qMin<qint64>(owed, std::numeric_limits<int>::max()));
}
