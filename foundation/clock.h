#pragma once

#include <QtGlobal>

#include <memory>

// Where the program reads the time: the one clock seam. The wall clock (ms since the epoch)
// stamps what is compared with other wall-clock times (blocks, console and log lines, file
// names); the monotonic clock measures spans (pacing, data rates, recording time and pauses), so
// a step of the system clock neither bursts nor stalls a stream nor moves an annotation. Code
// that is handed a clock holds a shared pointer to it; code that is not reads current(), which
// tests replace with a ManualClock and move by hand.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since the epoch (UTC). Callable from any thread.
    virtual qint64 epochMs() const = 0;
    // Milliseconds on a steady clock with an arbitrary origin (above 0); never goes backwards.
    // Any thread.
    virtual qint64 monotonicMs() const = 0;

    // The real clock (the system's wall clock and its monotonic clock), shared by everyone.
    static std::shared_ptr<const Clock> system();

    // The process-wide clock: system() unless a test installed another. Any thread.
    static std::shared_ptr<const Clock> current();
    // Installs the process-wide clock (tests only); null restores system(). Any thread.
    static void setCurrent(std::shared_ptr<const Clock> clock);
};
