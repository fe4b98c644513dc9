// The reply worker builds on threads of its own and hands each result back on its owner's
// thread; destroyed while a build runs, it waits for it and drops every result (a callback
// after that would reach a server that is gone).
#include "api/replyoutbox.h"
#include "api/replyworker.h"

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

// Each test runs on the test object's thread, which is the owner whose thread results must come
// back on.
class TestReplyWorker : public QObject
{
    Q_OBJECT
private slots:
    void resultsComeBackOnTheOwnersThread();
    void destroyedWhileBuildingDropsResults();
    void outboxKeepsOrder();
    void outboxDropsAnswersOfGoneConnections();
    void outboxStopsAfterAClosingAnswer();
};

void TestReplyWorker::resultsComeBackOnTheOwnersThread()
{
    ReplyWorker worker(2);
    QList<int> results;
    bool otherThread = false;
    for (int i = 0; i < 20; ++i)
        worker.submit<int>([i](const std::atomic<bool> &) { return i * i; },
            [&, i](int result) {
                // thread() is the test object's thread, where the worker was created.
                otherThread = otherThread || QThread::currentThread() != thread();
                results.append(result - i * i);
            });
    // QTRY_COMPARE runs the event loop while it waits, which lets the queued results be delivered.
    QTRY_COMPARE(results.size(), 20);
    QCOMPARE(results, QList<int>(20, 0));
    QVERIFY(!otherThread);
    QCOMPARE(worker.pending(), 0);
}

void TestReplyWorker::destroyedWhileBuildingDropsResults()
{
    std::mutex mutex;
    std::condition_variable changed;
    bool building = false;
    bool sawStop = false;
    int delivered = 0;
    {
        ReplyWorker worker(1);
        // This build only ends once stop is set, and nothing in this test sets it except
        // destroying the worker.
        worker.submit<int>(
            [&](const std::atomic<bool> &stop) {
                {
                    const std::lock_guard lock(mutex);
                    building = true;
                }
                changed.notify_all();
                // A long build that looks at stop, as the writers do.
                while (!stop)
                    std::this_thread::yield();
                const std::lock_guard lock(mutex);
                sawStop = true;
                return 1;
            },
            [&](int) { ++delivered; });
        // This job is queued behind the first one. Its result must never be delivered either.
        worker.submit<int>([](const std::atomic<bool> &) { return 2; }, [&](int) { ++delivered; });
        std::unique_lock lock(mutex);
        // Waiting until the first build has started makes the worker's destruction happen in the
        // middle of a build.
        changed.wait(lock, [&] { return building; });
    }
    // Any result posted back to this thread would be delivered here, so delivered staying 0 proves
    // none was posted.
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 0);
    const std::lock_guard lock(mutex);
    // sawStop is set only after the build sees stop. Finding it true shows that the build saw stop
    // and ran to its end.
    QVERIFY(sawStop);
}

namespace {

// This records, in order, what the outbox's three callbacks received.
struct Written
{
    QList<QPair<QObject *, QByteArray>> answers;
    QList<QObject *> idle;
    QList<QByteArray> dropped;
};

// An answer starting with "later" reports Later, meaning it goes on after this write. An answer
// equal to closing reports Closed. Any other answer reports Written.
ReplyOutbox<QByteArray> outbox(Written &written, const QByteArray &closing = {})
{
    return ReplyOutbox<QByteArray>(
        [&written, closing](QObject *connection, QByteArray &answer) {
            written.answers.append({connection, answer});
            if (answer.startsWith("later"))
                return OutboxWrite::Later;
            return answer == closing ? OutboxWrite::Closed : OutboxWrite::Written;
        },
        [&written](QObject *connection) { written.idle.append(connection); },
        [&written](QByteArray &answer) { written.dropped.append(answer); });
}

} // namespace

void TestReplyWorker::outboxKeepsOrder()
{
    // An answer leaving in pieces goes on after its write: the answers behind it wait for it,
    // those of other connections do not.
    Written written;
    auto box = outbox(written);
    QObject a;
    QObject b;
    // a1 is written at once. "later a2" is written but leaves a waiting, so a3 and a4 queue behind
    // it. b1 is written because b is not waiting, which makes three answers.
    box.push(&a, "a1");
    box.push(&a, "later a2");
    box.push(&a, "later a3");
    box.push(&a, "a4");
    box.push(&b, "b1");
    QVERIFY(box.waiting(&a));
    QVERIFY(!box.waiting(&b));
    QCOMPARE(written.answers.size(), 3);
    // This writes "later a3", which again reports Later, so a keeps waiting with a4 still queued.
    box.resume(&a);
    QCOMPARE(written.answers.size(), 4);
    QVERIFY(box.waiting(&a));
    QVERIFY(written.idle.isEmpty());
    // a4 is written, and a's queue is now empty, so a is reported idle once.
    box.resume(&a);
    const QList<QPair<QObject *, QByteArray>> expected {
        {&a, "a1"}, {&a, "later a2"}, {&b, "b1"}, {&a, "later a3"}, {&a, "a4"}};
    QCOMPARE(written.answers, expected);
    QCOMPARE(written.idle, QList<QObject *>({&a}));
    QVERIFY(!box.waiting(&a));
}

void TestReplyWorker::outboxDropsAnswersOfGoneConnections()
{
    Written written;
    auto box = outbox(written);
    auto gone = std::make_unique<QObject>();
    QObject *address = gone.get();
    // "later" is written and leaves the connection waiting, so "behind" queues.
    box.push(address, "later");
    box.push(address, "behind");
    gone.reset();
    // The object at this address is gone. Resuming writes nothing more and hands the queued answer
    // to the drop callback.
    box.resume(address);
    QCOMPARE(written.answers.size(), 1);
    QVERIFY(!box.waiting(address));
    // What waited is let go (what it held released).
    QCOMPARE(written.dropped, QList<QByteArray>({"behind"}));
}

void TestReplyWorker::outboxStopsAfterAClosingAnswer()
{
    Written written;
    auto box = outbox(written, "close");
    QObject a;
    box.push(&a, "later");
    // This answer reports Closed when it is written, so nothing queued behind it may be written
    // after it.
    box.push(&a, "close");
    box.push(&a, "after");
    // The resume writes "close" and then drops "after" instead of writing it.
    box.resume(&a);
    QCOMPARE(written.answers, (QList<QPair<QObject *, QByteArray>> {{&a, "later"}, {&a, "close"}}));
    QVERIFY(!box.waiting(&a));
    QCOMPARE(written.dropped, QList<QByteArray>({"after"}));
}

// The worker and outbox only need an event loop, not a GUI.
QTEST_GUILESS_MAIN(TestReplyWorker)
#include "tst_replyworker.moc"
