#pragma once

#include <QtGlobal>

#include <limits>

// Paces the "Packets lost" marks of a device: a loss after a quiet second is marked at once,
// later ones are summed and marked together when a second has passed since the last mark, so a
// burst of losses writes one mark a second into the recording instead of one per packet.
// Times are monotonic milliseconds (Clock::monotonicMs). A plain value class; the engine uses it
// under its lock.
class PacketLossMarks
{
public:
    static constexpr qint64 intervalMs = 1000;

    // Adds count (> 0) lost packets at nowMs. Returns the sum to mark now (all held packets
    // included), or 0 when they are held for a later mark.
    int add(int count, qint64 nowMs);
    // The held sum when its mark is due at nowMs, or 0; a sum returned counts as marked.
    int takeDue(qint64 nowMs);
    // Milliseconds from nowMs until the held sum is due (0: now); -1 when nothing is held.
    qint64 msUntilDue(qint64 nowMs) const;
    int held() const { return m_held; }
    // Forgets the held sum and the last mark (a new device).
    void clear();

private:
    int take(qint64 nowMs);

    static constexpr qint64 never = std::numeric_limits<qint64>::min() / 2;
    qint64 m_lastMarkMs = never;
    int m_held = 0;
};
