#include "api/replyworker.h"

ReplyWorker::ReplyWorker(int threads, QObject *parent)
    : QObject(parent)
{
    for (int i = 0; i < qMax(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

ReplyWorker::~ReplyWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    // Results handed back meanwhile are dropped with m_done; their queued calls die with this
    // object.
}

int ReplyWorker::pending() const
{
    const std::lock_guard lock(m_mutex);
    return m_pending;
}

void ReplyWorker::enqueue(Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_pending;
    }
    m_wake.notify_one();
}

void ReplyWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (m_gate)
            m_gate();
        Delivery delivery = job(m_stop);
        job = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            m_done.push_back(std::move(delivery));
        }
        // Posted while the destructor waits for this thread at the latest, so this object is alive.
        QMetaObject::invokeMethod(this, &ReplyWorker::deliver, Qt::QueuedConnection);
    }
}

void ReplyWorker::deliver()
{
    std::vector<Delivery> done;
    {
        const std::lock_guard lock(m_mutex);
        done.swap(m_done);
        m_pending -= int(done.size());
    }
    for (Delivery &delivery : done)
        delivery();
}
