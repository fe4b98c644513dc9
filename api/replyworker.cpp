/*
 * Runs queued builds on a pool of worker threads and hands their results back on this object's
 * thread. A worker takes a job under m_mutex, runs it unlocked, appends its delivery to m_done and
 * writes the eventfd. The notifier then wakes deliver(), which takes every finished delivery at
 * once and runs it.
 */
#include "api/replyworker.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

ReplyWorker::ReplyWorker(int threads, QObject *parent)
    : QObject(parent)
    , m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        qFatal("ReplyWorker: no eventfd for waking the server's thread");
    m_wakeNotifier = new QSocketNotifier(qintptr(m_wakeFd), QSocketNotifier::Read, this);
    connect(m_wakeNotifier, &QSocketNotifier::activated, this, [this] {
        quint64 count = 0;
        // One read resets the eventfd's counter, so several finished builds may cause a single
        // wake-up; deliver() takes them all.
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof(count));
        deliver();
    });
    // qMax keeps at least one worker even when threads is zero or negative.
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
    delete m_wakeNotifier;
    ::close(m_wakeFd);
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
        // Destroys the job's captures here, outside the lock.
        job = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            // After stop, the result is dropped, so no callback runs once the destructor has
            // begun.
            if (m_stop)
                return;
            m_done.push_back(std::move(delivery));
        }
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }
}

void ReplyWorker::deliver()
{
    std::vector<Delivery> done;
    {
        const std::lock_guard lock(m_mutex);
        done.swap(m_done);
        // pending() stays up until a result is taken here, not when its build finishes.
        m_pending -= int(done.size());
    }
    // Runs outside the lock, so a callback may submit again without deadlocking on m_mutex.
    for (Delivery &delivery : done)
        delivery();
}
