#include "foundation/wkclock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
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
    return source ? source() : QDateTime::currentDateTime();
}

void WkClock::setNowSource(NowSource source)
{
    QMutexLocker lock(&g_sourceMutex);
    g_source = std::move(source);
}

void WkClock::resetNowSource()
{
    setNowSource({});
}
