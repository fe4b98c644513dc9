/*
 * Keeps a saturating count of lost packets and the time of the last mark; when a mark is due,
 * take() hands out the whole held sum and restarts the one-second wait.
 */
#include "engine/packetlossmarks.h"

#include <algorithm>

int PacketLossMarks::add(int count, qint64 nowMs)
{
    if (count <= 0)
        return 0;
    // Saturates: a stream of losses long enough to overflow still says "very many".
    m_held = count > std::numeric_limits<int>::max() - m_held ? std::numeric_limits<int>::max()
                                                              : m_held + count;
    return takeDue(nowMs);
}

int PacketLossMarks::takeDue(qint64 nowMs)
{
    // never is half the minimum, so nowMs - never cannot overflow and the first loss is always due
    // at once.
    return m_held > 0 && nowMs - m_lastMarkMs >= intervalMs ? take(nowMs) : 0;
}

qint64 PacketLossMarks::msUntilDue(qint64 nowMs) const
{
    if (m_held <= 0)
        return -1;
    return std::max<qint64>(0, m_lastMarkMs + intervalMs - nowMs);
}

void PacketLossMarks::clear()
{
    m_held = 0;
    m_lastMarkMs = never;
}

int PacketLossMarks::take(qint64 nowMs)
{
    const int sum = m_held;
    m_held = 0;
    m_lastMarkMs = nowMs;
    return sum;
}
