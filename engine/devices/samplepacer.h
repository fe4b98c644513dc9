#pragma once

#include <QtGlobal>

// Turns elapsed monotonic time into the number of samples per channel that a virtual source owes
// at each timer tick. The count is taken from a fixed anchor, so the total after T ms is exactly
// floor(T x rate / 1000) whatever the tick lengths (no carried float fraction that drifts), and a
// late timer is made up at the next tick.
//
// A pause is not owed: restart() makes the next tick only mark the time. A single gap longer than
// maxCatchUpMs (a suspended machine, a stalled thread) is owed only up to that limit, so one tick
// never has to build hours of samples. Used by one thread; no lock.
class SamplePacer
{
public:
    static constexpr qint64 maxCatchUpMs = 5000;

    // Samples per second per channel. A changed rate applies from the last tick on (nothing is
    // lost or repeated); a rate that is not above 0 or not finite owes nothing.
    void setRate(double samplesPerSecond);
    double rate() const { return m_rate; }

    // The next take() only records the time and gives 0.
    void restart() { m_started = false; }
    bool isStarted() const { return m_started; }

    // Samples owed since the previous take, for the monotonic time nowMs (milliseconds).
    int take(qint64 nowMs);

private:
    double m_rate = 0;
    bool m_started = false;
    qint64 m_anchorMs = 0; // time from which m_delivered is counted
    qint64 m_lastMs = 0; // time of the last take
    qint64 m_delivered = 0; // samples owed and given since the anchor
};
