#include "engine/recordingwriter.h"

struct RecordingWriter::Queue
{
    std::mutex mutex;
    std::condition_variable work; // the writer thread waits for tasks
    std::condition_variable idle; // waiters: the queue ran dry, or the thread ended
    std::deque<std::function<void()>> tasks;
    bool sleeping = false; // the writer thread waits on work
    bool wakeAsked = false; // a task waits that should run now (postAlways with wakeNow)
    int idleWaiters = 0;
    bool busy = false; // a task is running
    int unbounded = 0; // tasks waiting that postAlways queued: the bound does not count them
    bool stopping = false;
    bool ended = false; // the thread has left run()
};

RecordingWriter::RecordingWriter(
    std::chrono::milliseconds finishBound, std::chrono::milliseconds idleWake)
    : m_queue(std::make_shared<Queue>())
    , m_finishBound(finishBound)
    , m_idleWake(idleWake)
{ }

RecordingWriter::~RecordingWriter()
{
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(m_queue->mutex);
        m_queue->stopping = true;
        m_queue->work.notify_one();
        // With nothing left to run the thread ends at once; only file work can hang.
        ended = m_queue->tasks.empty() && !m_queue->busy;
        if (m_thread.joinable() && !ended) {
            ++m_queue->idleWaiters;
            ended = m_queue->idle.wait_for(lock, m_finishBound, [this] { return m_queue->ended; });
            --m_queue->idleWaiters;
        }
    }
    if (!m_thread.joinable())
        return;
    if (ended)
        m_thread.join();
    else
        m_thread.detach(); // it holds the queue and ends once the disk lets its tasks run
}

bool RecordingWriter::post(std::function<void()> task)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        if (int(m_queue->tasks.size()) - m_queue->unbounded >= maxPending)
            return false;
        enqueue(std::move(task));
        wake = m_queue->sleeping && int(m_queue->tasks.size()) >= wakeBatch;
    }
    if (wake)
        m_queue->work.notify_one();
    return true;
}

void RecordingWriter::postAlways(std::function<void()> task, bool wakeNow)
{
    bool wake = wakeNow;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        enqueue(std::move(task));
        ++m_queue->unbounded;
        m_queue->wakeAsked = m_queue->wakeAsked || wakeNow;
        wake = wake || (m_queue->sleeping && int(m_queue->tasks.size()) >= wakeBatch);
    }
    if (wake)
        m_queue->work.notify_one();
}

void RecordingWriter::enqueue(std::function<void()> task)
{
    m_queue->tasks.push_back(std::move(task));
    if (!m_thread.joinable())
        m_thread = std::thread([queue = m_queue, idleWake = m_idleWake] { run(queue, idleWake); });
}

bool RecordingWriter::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_queue->mutex);
    ++m_queue->idleWaiters;
    m_queue->work.notify_one();
    const bool idle = m_queue->idle.wait_for(lock, timeout,
        [this] { return (m_queue->tasks.empty() && !m_queue->busy) || m_queue->ended; });
    --m_queue->idleWaiters;
    return idle;
}

void RecordingWriter::drain()
{
    while (!waitIdle(std::chrono::milliseconds(1000))) { }
}

bool RecordingWriter::isIdle() const
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    return m_queue->tasks.empty() && !m_queue->busy;
}

void RecordingWriter::run(const std::shared_ptr<Queue> &queue, std::chrono::milliseconds idleWake)
{
    Queue &q = *queue;
    std::deque<std::function<void()>> batch;
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        q.sleeping = true;
        q.work.wait_for(lock, idleWake, [&q] {
            return int(q.tasks.size()) >= wakeBatch || (q.idleWaiters > 0 && !q.tasks.empty())
                || q.wakeAsked || q.stopping;
        });
        q.sleeping = false;
        // Everything waiting is taken in one go and run outside the lock, so posting never
        // contends with the writing task by task.
        while (!q.tasks.empty()) {
            batch.swap(q.tasks);
            q.unbounded = 0;
            q.wakeAsked = false;
            q.busy = true;
            lock.unlock();
            for (std::function<void()> &task : batch)
                task();
            batch.clear();
            lock.lock();
            q.busy = false;
        }
        if (q.stopping) {
            q.ended = true;
            q.idle.notify_all();
            return;
        }
        if (q.idleWaiters > 0)
            q.idle.notify_all();
    }
}
