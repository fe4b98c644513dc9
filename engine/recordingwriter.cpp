#include "engine/recordingwriter.h"

#include <chrono>

RecordingWriter::~RecordingWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordingWriter::post(std::function<void()> task)
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (int(m_tasks.size()) >= maxPending) {
            ++m_fullWaiters;
            m_room.wait(lock, [this] { return int(m_tasks.size()) < maxPending; });
            --m_fullWaiters;
        }
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        wake = m_sleeping && int(m_tasks.size()) >= wakeBatch;
    }
    if (wake)
        m_work.notify_one();
}

void RecordingWriter::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_drainWaiters;
    m_hurry = true;
    m_work.notify_one();
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    if (--m_drainWaiters == 0)
        m_hurry = false;
}

void RecordingWriter::run()
{
    std::deque<std::function<void()>> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_sleeping = true;
        m_work.wait_for(lock, std::chrono::milliseconds(idleWakeMs), [this] {
            return int(m_tasks.size()) >= wakeBatch || (m_hurry && !m_tasks.empty()) || m_stopping;
        });
        m_sleeping = false;
        // Everything waiting is taken in one go and run outside the lock, so posting never
        // contends with the writing task by task.
        while (!m_tasks.empty()) {
            batch.swap(m_tasks);
            m_busy = true;
            const bool room = m_fullWaiters > 0;
            lock.unlock();
            if (room)
                m_room.notify_all();
            for (std::function<void()> &task : batch)
                task();
            batch.clear();
            lock.lock();
            m_busy = false;
        }
        if (m_drainWaiters > 0)
            m_idle.notify_all();
        if (m_stopping)
            return;
    }
}
