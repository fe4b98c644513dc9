#pragma once

#include "foundation/clock.h"

#include <atomic>

// A clock that moves only when told: tests pace generators and players, feed rate counters and
// stamp console lines and recordings tick by tick without waiting. Both readings may be set from
// any thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(qint64 epochMs = 1'700'000'000'000, qint64 monotonicMs = 1000)
        : m_epoch(epochMs)
        , m_monotonic(monotonicMs)
    { }

    qint64 epochMs() const override { return m_epoch.load(); }
    qint64 monotonicMs() const override { return m_monotonic.load(); }

    // Moves both clocks forward by ms (the normal passage of time).
    void advance(qint64 ms)
    {
        m_epoch += ms;
        m_monotonic += ms;
    }
    // Steps only the wall clock, as a user or a time service would; the monotonic clock stays.
    void setEpochMs(qint64 ms) { m_epoch = ms; }

private:
    std::atomic<qint64> m_epoch;
    std::atomic<qint64> m_monotonic;
};
