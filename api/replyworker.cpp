#include "api/replyworker.h"

#include <QTimer>

ReplyWorker::ReplyWorker(int threads, QObject *parent)
    : QObject(parent)
    , m_poll(new QTimer(this))
{
    m_poll->setInterval(PollMs);
    m_poll->setTimerType(Qt::PreciseTimer);
    connect(m_poll, &QTimer::timeout, this, &ReplyWorker::deliver);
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
    // Results handed back meanwhile are dropped with m_done.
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
    if (!m_poll->isActive())
        m_poll->start();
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
    }
}

void ReplyWorker::deliver()
{
    std::vector<Delivery> done;
    {
        const std::lock_guard lock(m_mutex);
        done.swap(m_done);
        m_pending -= int(done.size());
        if (m_pending == 0)
            m_poll->stop();
    }
    for (Delivery &delivery : done)
        delivery();
}
