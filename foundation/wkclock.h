#pragma once

#include "foundation/clock.h"

#include <QDateTime>

#include <functional>

// The foundation's source of the current local time, built on the process-wide Clock. Code that
// stamps or names things by the clock (console lines, log lines, daily log files) asks
// WkClock::now(), so tests can pin the time to any instant (midnight, a fixed stamp) instead of
// waiting for it.
class WkClock
{
public:
    using NowSource = std::function<QDateTime()>;

    // The current local time: the wall clock of Clock::current(), or the installed source. Any
    // thread.
    static QDateTime now();

    // Installs a replacement source (tests only); an empty function restores the real clock.
    // The source also becomes the process-wide Clock, for both of its readings: code measuring
    // spans on the monotonic clock (recording time) then follows the test's time too.
    // Any thread; the source itself must be callable from every thread that logs.
    static void setNowSource(NowSource source);
    static void resetNowSource();
};
