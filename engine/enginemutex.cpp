/*
 * Stores the owner id after taking the mutex and clears it before releasing, so a thread locking
 * twice is refused or stopped instead of deadlocking.
 */
#include "engine/enginemutex.h"

#include "engine/enginelog.h"

#include <QtGlobal>

const char *EngineMutex::nestedCallMessage()
{
    return "called while this thread already holds the engine lock (from a slot connected "
           "directly to a pipeline signal?); connect that slot queued or call the operation "
           "elsewhere";
}

bool EngineMutex::lock(const char *operation)
{
    if (isHeldByCurrentThread()) {
#ifdef QT_NO_DEBUG
        qCCritical(
            lcEngine, "CortexCore::%s %s; the call is refused", operation, nestedCallMessage());
        return false;
#else
        qFatal("CortexCore::%s %s", operation, nestedCallMessage());
#endif
    }
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void EngineMutex::unlock()
{
    // Cleared while the mutex is still held, so it cannot overwrite the id of the thread that
    // locks next.
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
}
