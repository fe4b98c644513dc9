#include "foundation/wkclock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// A test's source as the process-wide clock: both readings follow it.
class SourceClock final : public Clock
{
public:
    explicit SourceClock(WkClock::NowSource source)
        : m_source(std::move(source))
    { }
    qint64 epochMs() const override { return m_source().toMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return m_source().toMSecsSinceEpoch(); }

private:
    WkClock::NowSource m_source;
};

// One lock for the source: now() copies it under the lock and calls the copy outside it, so a
// source may itself log without deadlocking.
QMutex g_sourceMutex;
WkClock::NowSource g_source;
} // namespace

QDateTime WkClock::now()
{
    NowSource source;
    {
        QMutexLocker lock(&g_sourceMutex);
        source = g_source;
    }
    return source ? source() : QDateTime::fromMSecsSinceEpoch(Clock::current()->epochMs());
}

void WkClock::setNowSource(NowSource source)
{
    Clock::setCurrent(source ? std::make_shared<SourceClock>(source) : nullptr);
    QMutexLocker lock(&g_sourceMutex);
    g_source = std::move(source);
}

void WkClock::resetNowSource()
{
    setNowSource({});
}
