#include "foundation/clock.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <mutex>

namespace {

class SystemClock final : public Clock
{
public:
    SystemClock() { m_elapsed.start(); }

    qint64 epochMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    // QElapsedTimer reads the monotonic clock; counted from 1 so that a reading is never 0
    // (callers may keep 0 for "not started"). elapsed() is const and thread-safe once started.
    qint64 monotonicMs() const override { return 1 + m_elapsed.elapsed(); }

private:
    QElapsedTimer m_elapsed;
};

std::mutex g_currentMutex;
std::shared_ptr<const Clock> g_current; // null: the system clock

} // namespace

std::shared_ptr<const Clock> Clock::system()
{
    static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<const Clock> Clock::current()
{
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        if (g_current)
            return g_current;
    }
    return system();
}

void Clock::setCurrent(std::shared_ptr<const Clock> clock)
{
    // The replaced clock is released outside the lock.
    std::shared_ptr<const Clock> replaced;
    std::lock_guard<std::mutex> lock(g_currentMutex);
    replaced.swap(g_current);
    g_current = std::move(clock);
}
