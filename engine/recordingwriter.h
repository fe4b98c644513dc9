#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own that runs file work in the order it was posted, so that the block
// pipeline never waits for a disk. Tasks are plain functions; what they touch belongs to the
// writer thread alone while any task may still run. Posting costs a lock; the thread is woken
// only once wakeBatch tasks wait (or by drain()), and otherwise looks every idleWakeMs, so a
// block of a few samples never pays for a thread switch.
//
// Back-pressure: when maxPending tasks wait (a disk that stalls for minutes: the recording hands
// blocks over 16 to a task, so about five minutes of 32 channels at 1000 Hz in blocks of 20, some
// 80 MB), post() waits for room instead of letting memory grow without bound.
//
// Threads: post() and drain() from any thread; the destructor runs every task left, then joins.
class RecordingWriter
{
public:
    static constexpr int maxPending = 1024;
    static constexpr int wakeBatch = 64;
    static constexpr int idleWakeMs = 50;

    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    void post(std::function<void()> task);
    // Returns once every task posted before has run.
    void drain();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_work; // the writer thread waits for tasks
    std::condition_variable m_room; // post() waits while the queue is full
    std::condition_variable m_idle; // drain() waits for the queue to run dry
    std::deque<std::function<void()>> m_tasks;
    bool m_sleeping = false; // the writer thread waits on m_work
    int m_fullWaiters = 0;
    int m_drainWaiters = 0;
    bool m_busy = false; // a task is running
    bool m_hurry = false; // drain() waits: run everything now
    bool m_stopping = false;
    std::thread m_thread; // started with the first task
};
