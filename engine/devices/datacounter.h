#pragma once

#include "engine/devices/deviceclock.h"

#include <QList>
#include <QObject>

#include <memory>

// The sample-rate meter of a device: every counted block leaves an entry, and the rate is the
// samples of the entries inside the last window (3000 ms) per second of the span from the oldest
// of them to now. Entries are timed on the monotonic clock, so a step of the system clock does
// not distort the rate; lastMonotonicMs() times silences the same way (the watchdogs), and
// lastTime() is wall-clock time for the callers that show it.
// Lives on its device's thread; no lock.
class DataCounter : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultWindowMs = 3000;

    explicit DataCounter(QObject *parent = nullptr,
        std::shared_ptr<const DeviceClock> clock = DeviceClock::system());

    // A null clock is ignored.
    void setClock(std::shared_ptr<const DeviceClock> clock);

    // Counts one block of samples per channel received now; blocks of no samples are ignored.
    // Drops the entries that have left the window.
    void count(int samples);
    // Samples per second over the window; 0 when no entry lies inside it, and 0 while every
    // entry inside it is stamped now (no span to divide by yet).
    double rate() const;
    // Forgets every entry, sets total to 0 and lastTime to now; the window becomes newWindowMs
    // when that is above 0 and stays as it was otherwise.
    void reset(int newWindowMs);
    // Sets lastTime to now without counting.
    void touch();

    // Milliseconds since the epoch of the last counted block, reset or touch; 0 before any.
    qint64 lastTime() const { return m_lastTime; }
    // The same moment on the clock's monotonic time: what a span since then is measured from.
    qint64 lastMonotonicMs() const { return m_lastMonotonic; }
    qint64 total() const { return m_total; }
    int window() const { return m_window; }

private:
    struct Entry
    {
        qint64 time; // monotonic ms
        int count;
    };

    std::shared_ptr<const DeviceClock> m_clock;
    int m_window = defaultWindowMs;
    QList<Entry> m_entries; // oldest first
    qint64 m_lastTime = 0;
    qint64 m_lastMonotonic = 0;
    qint64 m_total = 0;
};
