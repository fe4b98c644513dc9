#pragma once

#include <QObject>

class QSocketNotifier;

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Builds reply texts on worker threads of its own and hands each finished one back to the thread
// this object lives on (the GUI thread), so a big reply never holds that thread. Builds run in
// any order across the threads; who needs an order keeps it (ReplyOutbox).
//
// submit() and the destructor: this object's thread only. The destructor drops builds that have
// not begun, tells running ones to stop, waits for them and drops every result: no done callback
// runs after it. Data is handed between the threads under one std::mutex only: a worker that
// finished a build only wakes this thread through an eventfd (a queued call would hand over Qt's
// own event object, a handover ThreadSanitizer cannot see), and this thread takes the finished
// builds under the mutex. The wake-up costs no polling and no delay, so a reply made of many
// pieces is not slowed by a timer's period.
class ReplyWorker : public QObject
{
    Q_OBJECT
public:
    // threads: worker threads (at least 1).

    explicit ReplyWorker(int threads = 2, QObject *parent = nullptr);
    ~ReplyWorker() override;

    // Runs build(stop) on a worker thread, then done(result) on this object's thread. build must
    // not touch objects of this thread; it should return early once stop is true.
    template <typename Result>
    void submit(std::function<Result(const std::atomic<bool> &stop)> build,
        std::function<void(Result)> done)
    {
        enqueue([build = std::move(build), done = std::move(done)](
                    const std::atomic<bool> &stop) mutable -> Delivery {
            Result result = build(stop);
            return [result = std::move(result), done = std::move(done)]() mutable {
                done(std::move(result));
            };
        });
    }

    // Test seam: runs on the worker thread before each build (a test holds builds with it). Set
    // before the first submit; it must return once the test lets it, before the destructor.
    void setGate(std::function<void()> gate) { m_gate = std::move(gate); }
    // Builds submitted and not yet handed back.
    int pending() const;

private:
    using Delivery = std::function<void()>;
    using Job = std::function<Delivery(const std::atomic<bool> &stop)>;

    void enqueue(Job job);
    void run();
    void deliver();

    int m_wakeFd = -1; // eventfd written by a worker that finished a build
    QSocketNotifier *m_wakeNotifier = nullptr;
    std::function<void()> m_gate;
    std::atomic<bool> m_stop {false};
    mutable std::mutex m_mutex; // guards the two queues and m_pending
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<Delivery> m_done;
    int m_pending = 0;
    std::vector<std::thread> m_threads;
};
