#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// The lock of one acquisition engine: a plain, non-recursive mutex that also knows which thread
// holds it, so that a thread asking for it a second time is caught instead of deadlocking.
//
// The engine's block pipeline emits its signals while holding the lock; a slot connected
// directly to one of them runs on the pipeline's thread, under the lock. When such a slot calls
// an engine operation that locks, lock() sees that the calling thread already holds the mutex:
// in a debug build this is fatal (qFatal with the operation's name); in a release build it is
// logged as critical and the call is refused (lock() returns false and takes nothing), so the
// process neither deadlocks nor changes the engine in the middle of a block.
//
// Built on std::mutex (pthread underneath), which ThreadSanitizer understands; QMutex locks
// through futexes that an uninstrumented Qt hides from it.
//
// Thread-safe: any thread may call every operation.
class EngineMutex
{
public:
    EngineMutex() = default;
    EngineMutex(const EngineMutex &) = delete;
    EngineMutex &operator=(const EngineMutex &) = delete;

    // Blocks until the mutex is held by the calling thread and returns true. A thread that
    // already holds it gets the failure described above; operation names the caller in the
    // message ("getFilteredData").
    [[nodiscard]] bool lock(const char *operation);
    void unlock();

    // True when the calling thread holds the mutex. Never blocks.
    bool isHeldByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // The text of the failure for a nested call of operation (also used by the tests).
    static const char *nestedCallMessage();

private:
    std::mutex m_mutex;
    // Written only by the thread that holds m_mutex; a thread compares it with its own id, which
    // no other thread can store, so a relaxed load answers "do I hold it" exactly.
    std::atomic<std::thread::id> m_owner {};
};

// Scoped holder of an EngineMutex. Converts to false when the lock was refused (a nested call in
// a release build); the caller then returns its empty value without touching engine state.
class EngineLocker
{
public:
    EngineLocker(EngineMutex &mutex, const char *operation)
        : m_mutex(mutex)
        , m_locked(mutex.lock(operation))
    { }
    ~EngineLocker() { unlock(); }
    EngineLocker(const EngineLocker &) = delete;
    EngineLocker &operator=(const EngineLocker &) = delete;

    explicit operator bool() const { return m_locked; }
    // Releases early (before emitting signals); the destructor then does nothing.
    void unlock()
    {
        if (m_locked) {
            m_locked = false;
            m_mutex.unlock();
        }
    }

private:
    EngineMutex &m_mutex;
    bool m_locked;
};
