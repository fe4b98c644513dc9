#pragma once

#include <QMutex>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// A thread that emits doWork() in a loop, sleeping a set time after each pass. Receivers
// connected with Qt::DirectConnection do their work on this thread (the record scan runs so).
//
// startWorking(), stopWorking() and setSleep() may be called from any thread, including from a
// doWork() receiver. A start that arrives while the loop is ending is never lost: the loop goes
// on, or the thread is started again once it has finished.
class WkBackgroundThread : public QThread
{
    Q_OBJECT
public:
    // sleepMs: pause after each pass in milliseconds (0: passes back to back).
    // startNow: start working at once, exactly as startWorking() does.
    explicit WkBackgroundThread(unsigned int sleepMs = 1000, bool startNow = true);
    // Stops the loop and waits for it (at most the pass in progress).
    ~WkBackgroundThread() override;

    // Sets the working flag; starts the thread when the loop is not running. Never starts a
    // second thread. May block briefly when the previous loop is just finishing.
    void startWorking();
    // Clears the working flag: the loop ends after its current pass; a sleep in progress is cut
    // short, so a stop (and the destructor) never waits out a long pause.
    void stopWorking();

    void setSleep(unsigned int ms) { m_sleepMs = ms; }
    bool isWorking() const { return m_working; }
    // True from startWorking() until the loop has decided to end (hides QThread::isRunning).
    bool isRunning() const { return m_running; }
    // True while doWork() is being emitted.
    bool isCurrentlyProcessing() const { return m_currentlyProcessing; }
    // Completed passes over the whole life of the object.
    int getPassCount() const { return m_passCount; }

signals:
    // Emitted once per pass on the background thread.
    void doWork();

protected:
    void run() override;

private:
    // Sleeps ms, or less when the working flag is cleared meanwhile.
    void pause(unsigned int ms);

    std::atomic<int> m_passCount {0};
    std::atomic<unsigned int> m_sleepMs;
    std::atomic<bool> m_working {false};
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_currentlyProcessing {false};
    // Serialises startWorking() with the loop's decision to end, so a start cannot slip in
    // between the loop reading a clear working flag and clearing the running flag.
    QMutex m_startMutex;
    // The pause after a pass waits on this condition, which stopWorking() wakes. The standard
    // types, which ThreadSanitizer follows through a wait (Qt's are not built for it).
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCondition;
};
