#pragma once

#include <QtGlobal>

#include <memory>

// Where devices read the time. The wall clock stamps what callers compare with other wall-clock
// times (a counter's last block); the monotonic clock paces the virtual sources and measures the
// data rate, so a step of the system clock neither bursts nor stalls a stream. Devices hold a
// shared pointer to one; tests install a ManualDeviceClock and move time by hand.
class DeviceClock
{
public:
    virtual ~DeviceClock() = default;

    // Milliseconds since the epoch (UTC). Callable from any thread.
    virtual qint64 epochMs() const = 0;
    // Milliseconds on a steady clock with an arbitrary origin; never goes backwards. Any thread.
    virtual qint64 monotonicMs() const = 0;

    // The real clock (QDateTime and a process-wide QElapsedTimer), shared by every device.
    static std::shared_ptr<const DeviceClock> system();
};
