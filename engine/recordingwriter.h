#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread of its own that runs file work in the order it was posted, so that the block
// pipeline never waits for a disk. Tasks are plain functions; what they touch belongs to the
// writer thread alone while any task may still run. Posting costs a lock; the thread is woken
// only once wakeBatch tasks wait (or by a waiter), and otherwise looks every idleWakeMs, so a
// block of a few samples never pays for a thread switch.
//
// Bounds: nothing here waits for the disk without a limit. post() never blocks: when maxPending
// tasks wait (a disk that stalls for minutes: the recording hands blocks over 16 to a task, so
// about five minutes of 32 channels at 1000 Hz in blocks of 20, some 80 MB), it refuses the task
// and the caller decides (the recording stops with an error); postAlways() is for the few tasks
// that must follow whatever was accepted (closing the files). waitIdle() waits at most as long as
// it is told. The destructor lets the thread run what is left for at most finishBound and then
// leaves it behind (detached: it keeps the queue alive and ends once its tasks have run), so a
// hung disk never holds up whoever destroys the writer.
//
// Threads: every member from any thread.
class RecordingWriter
{
public:
    static constexpr int maxPending = 1024;
    static constexpr int wakeBatch = 64;
    static constexpr int idleWakeMs = 50;

    // idleWake: how often the thread looks for tasks while fewer than wakeBatch wait (tests
    // lengthen it).
    explicit RecordingWriter(
        std::chrono::milliseconds finishBound = std::chrono::milliseconds(2000),
        std::chrono::milliseconds idleWake = std::chrono::milliseconds(idleWakeMs));
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Queues a task; false (task dropped) when maxPending tasks wait.
    [[nodiscard]] bool post(std::function<void()> task);
    // Queues a task past the bound; such tasks do not count towards it (the caller bounds them
    // itself). With wakeNow the thread takes it at once (after the task that runs); without, with
    // the next batch, as post() does.
    void postAlways(std::function<void()> task, bool wakeNow = true);
    // True once every task posted before has run; false when timeout passed first.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Returns once every task posted before has run (tests and benchmarks: no bound).
    void drain();
    // True when no task waits or runs.
    bool isIdle() const;

private:
    struct Queue;
    void enqueue(std::function<void()> task);
    static void run(const std::shared_ptr<Queue> &queue, std::chrono::milliseconds idleWake);

    std::shared_ptr<Queue> m_queue; // shared with the thread, which may outlive the writer
    std::chrono::milliseconds m_finishBound;
    std::chrono::milliseconds m_idleWake;
    std::thread m_thread; // started with the first task
};
