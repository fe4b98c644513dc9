#pragma once

// Watches the ratio of measured to nominal sample rate during the first 100 watchdog ticks of a
// headset. A ratio not above 0.3 (no data yet, or far too little) changes nothing; one below 0.59
// or above 1.3 is bad and raises the bad count, any other lowers it (not below 0). Each time the
// count, after a change, equals 5 the rate is declared wrong. From tick 100 on nothing is watched.
// Writes its findings as console lines. Plain value class.
class HeadsetRateWatch
{
public:
    static constexpr int badRateLimit = 5;
    static constexpr int tickLimit = 100;

    // Folds in one tick's ratio; true when the rate is to be declared wrong at this tick.
    bool update(double ratio);

    int badRateCount() const { return m_badRateCount; }
    int ticks() const { return m_ticks; }

private:
    int m_badRateCount = 0;
    int m_ticks = 0;
};
