/*
 * Scores one watchdog tick's rate ratio. Ticks are counted before the ratio is looked at, so the
 * limit applies whether or not the ratio is usable, and the result is true only on the tick where
 * the bad count lands on badRateLimit.
 */
#include "engine/devices/ble/headsetratewatch.h"

#include "foundation/globalconsole.h"

bool HeadsetRateWatch::update(double ratio)
{
    if (m_ticks >= tickLimit)
        return false;
    if (++m_ticks == tickLimit) {
        GlobalConsole::writeLine(QStringLiteral("From now on bad frame rate is not watched"));
        return false;
    }
    // Written as a negated test so that a NaN ratio is skipped too.
    if (!(ratio > 0.3))
        return false;
    if (ratio < 0.59 || ratio > 1.3) {
        GlobalConsole::writeLine(
            QStringLiteral("KINDA WRONG DATA RATE ") + QString::number(ratio, 'g', 6));
        ++m_badRateCount;
    } else if (m_badRateCount > 0) {
        --m_badRateCount;
    }
    if (m_badRateCount == badRateLimit) {
        GlobalConsole::writeLine(QStringLiteral("WRONG DATA RATE!!!"));
        return true;
    }
    return false;
}
