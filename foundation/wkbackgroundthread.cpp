#include "foundation/wkbackgroundthread.h"

#include <QMutexLocker>

#include <chrono>

WkBackgroundThread::WkBackgroundThread(unsigned int sleepMs, bool startNow)
    : m_sleepMs(sleepMs)
{
    if (startNow)
        startWorking();
}

WkBackgroundThread::~WkBackgroundThread()
{
    stopWorking();
    wait();
    // The loop's last act is to release this lock: taking it orders everything the thread did
    // before this object's memory goes, in a way ThreadSanitizer sees (QThread's join it does not).
    QMutexLocker lock(&m_startMutex);
}

void WkBackgroundThread::startWorking()
{
    QMutexLocker lock(&m_startMutex);
    m_working = true;
    if (m_running)
        return; // the loop sees the flag before it may end
    // The previous loop has ended but its thread may not have finished yet; QThread::start()
    // on a thread that is still finishing does nothing, so wait for it first. Never reached from
    // the background thread itself: there m_running is still true.
    QThread::wait();
    m_running = true;
    start(QThread::InheritPriority);
}

void WkBackgroundThread::stopWorking()
{
    {
        // Under the sleep mutex, so the loop cannot read a set flag and then miss the wake-up.
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_working = false;
    }
    m_sleepCondition.notify_all();
}

void WkBackgroundThread::pause(unsigned int ms)
{
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    m_sleepCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_working; });
}

void WkBackgroundThread::run()
{
    m_running = true;
    for (;;) {
        while (m_working) {
            m_currentlyProcessing = true;
            emit doWork();
            ++m_passCount;
            m_currentlyProcessing = false;
            const unsigned int sleepMs = m_sleepMs;
            if (sleepMs != 0)
                pause(sleepMs);
        }
        QMutexLocker lock(&m_startMutex);
        if (m_working)
            continue; // started again while the loop was ending
        m_running = false;
        m_currentlyProcessing = false;
        return;
    }
}
