/*
 * Meters sample rate over a sliding window of (monotonic ms, samples) entries. count() appends one
 * entry and prunes the ones that aged out. rate() sums the entries still inside and divides by the
 * span from the oldest to now. count(), reset() and touch() restamp the last-activity times.
 */
#include "engine/devices/datacounter.h"

DataCounter::DataCounter(QObject *parent, std::shared_ptr<const DeviceClock> clock)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : DeviceClock::system())
{ }

void DataCounter::setClock(std::shared_ptr<const DeviceClock> clock)
{
    if (clock)
        m_clock = std::move(clock);
}

void DataCounter::count(int samples)
{
    if (samples <= 0)
        return;
    const qint64 now = m_clock->monotonicMs();
    m_lastTime = m_clock->epochMs();
    m_lastMonotonic = now;
    m_total += samples;
    qsizetype stale = 0;
    // Entries are appended in time order, so the stale ones form a prefix that is removed in one
    // call.
    while (stale < m_entries.size() && m_entries.at(stale).time < now - m_window)
        ++stale;
    m_entries.remove(0, stale);
    m_entries.append({now, samples});
}

double DataCounter::rate() const
{
    const qint64 now = m_clock->monotonicMs();
    qint64 sum = 0;
    qint64 oldest = now;
    bool any = false;
    for (const Entry &entry : m_entries) {
        if (entry.time < now - m_window)
            continue;
        if (!any)
            oldest = entry.time;
        any = true;
        sum += entry.count;
    }
    if (!any || now <= oldest)
        return 0;
    // E.g. 100 samples at now-2000 and 150 at now-1000: 250 * 1000 / 2000 = 125 per second.
    return double(sum) * 1000.0 / double(now - oldest);
}

void DataCounter::reset(int newWindowMs)
{
    m_entries.clear();
    m_total = 0;
    touch();
    if (newWindowMs > 0)
        m_window = newWindowMs;
}

void DataCounter::touch()
{
    m_lastTime = m_clock->epochMs();
    m_lastMonotonic = m_clock->monotonicMs();
}
