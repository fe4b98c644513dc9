#pragma once

#include <QThread>

#include <atomic>

// A thread that runs a work step in a loop and handles the queued events of the objects living
// on it between steps (it runs no event loop of its own).
//
// Each pass: with the processing flag set, work() runs, followed by a 10 ms pause and up to
// 10 ms of event processing; with it clear, the thread sleeps 100 ms. Then up to 10 ms of event
// processing and the signal idle(). The flags may be set from any thread.
//
// Lifetime: the owner ends the loop with finish() and then wait()s for the thread before
// destroying it; destroying a running thread is the owner's fault (work() is pure virtual, so
// the subclass must not be torn down under a running loop).
class WkTThread : public QThread
{
    Q_OBJECT
public:
    explicit WkTThread(QObject *parent = nullptr);
    ~WkTThread() override;

    // Sets the working flag and starts the thread with the inherited priority.
    void init();
    // As init(), then sets the processing flag, so work passes begin at once.
    void initAndStart();

    void startProcessing() { m_processing = true; }
    void stopProcessing() { m_processing = false; }
    void setIsProcessing(bool processing) { m_processing = processing; }

    // Calls endwork() on the calling thread (the worker may still be inside a pass), then clears
    // the working flag: the loop ends after its current pass. Does not wait.
    void finish();

    bool isWorking() const { return m_working; }
    bool isProcessing() const { return m_processing; }
    // True while work() runs on the worker thread.
    bool isCurrentlyProcessing() const { return m_currentlyProcessing; }

signals:
    // Emitted by the worker thread after every pass of its loop.
    void idle();

protected:
    void run() override;

protected slots:
    // Runs on the worker thread before the first pass.
    virtual void startwork() { }
    // One work step, on the worker thread.
    virtual void work() = 0;
    // Runs on the thread that calls finish().
    virtual void endwork() { }

private:
    const bool m_pauseAfterWork = true;
    const int m_workPauseMs = 10;
    const int m_idlePauseMs = 100;
    std::atomic<bool> m_processing {false};
    std::atomic<bool> m_working {false};
    std::atomic<bool> m_currentlyProcessing {false};
};
