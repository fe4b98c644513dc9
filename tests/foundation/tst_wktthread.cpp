/*
 * Tests for WkTThread's run loop. A subclass counts its work passes and idle signals, and records
 * which thread runs its startwork and endwork hooks. Each test drives it through init,
 * initAndStart, startProcessing, setIsProcessing and finish, then checks the counters, flags and
 * threads. The counters are atomics because the worker thread writes them while the test thread
 * polls them with QTRY macros and a 10-second timeout. Every test ends the loop with finish and
 * wait before the object leaves scope.
 */
#include "foundation/wktthread.h"

#include <QMutex>
#include <QTest>

#include <atomic>

namespace {

class CountingThread : public WkTThread
{
public:
    std::atomic<int> works {0};
    std::atomic<int> idles {0};
    // Null until the hook runs; compared either with the thread object itself (worker side) or
    // with the caller's thread.
    std::atomic<QThread *> startworkThread {nullptr};
    std::atomic<QThread *> endworkThread {nullptr};

    CountingThread()
    {
        // Direct: counted on the worker thread, read through atomics.
        connect(
            this, &WkTThread::idle, this, [this] { ++idles; }, Qt::DirectConnection);
    }

    // Ends the loop and waits for it, as every owner must before destruction.
    bool stopAndWait()
    {
        finish();
        return wait(10000);
    }

protected:
    // startwork should see the WkTThread itself as the current thread; endwork should see the
    // thread that called finish.
    void startwork() override { startworkThread = QThread::currentThread(); }
    void work() override { ++works; }
    void endwork() override { endworkThread = QThread::currentThread(); }
};

} // namespace

class tst_WkTThread : public QObject
{
    Q_OBJECT
private slots:
    void idlePassesWithoutProcessing();
    void workPassesAfterInitAndStart();
    void processingFlagSwitchesPassKind();
    void queuedCallsRunBetweenPasses_data();
    void queuedCallsRunBetweenPasses();
    void finishRunsEndworkOnCaller();
};

void tst_WkTThread::idlePassesWithoutProcessing()
{
    CountingThread thread;
    thread.init();
    QVERIFY(thread.isWorking());
    QVERIFY(!thread.isProcessing());
    // Two or more idle passes show that the loop repeats, and a work count of zero shows that init
    // alone never processes.
    QTRY_VERIFY_WITH_TIMEOUT(thread.idles >= 2, 10000);
    QCOMPARE(thread.works.load(), 0);
    QCOMPARE(thread.startworkThread.load(), static_cast<QThread *>(&thread));
    QVERIFY(thread.stopAndWait());
}

void tst_WkTThread::workPassesAfterInitAndStart()
{
    CountingThread thread;
    thread.initAndStart();
    QVERIFY(thread.isProcessing());
    QTRY_VERIFY_WITH_TIMEOUT(thread.works >= 3, 10000);
    QVERIFY(thread.idles >= 2);
    QVERIFY(thread.stopAndWait());
    // Once wait has returned, no pass can still be marked as in progress.
    QVERIFY(!thread.isCurrentlyProcessing());
}

void tst_WkTThread::processingFlagSwitchesPassKind()
{
    CountingThread thread;
    thread.init();
    QTRY_VERIFY_WITH_TIMEOUT(thread.idles >= 1, 10000);
    QCOMPARE(thread.works.load(), 0);

    thread.startProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(thread.works >= 2, 10000);

    thread.setIsProcessing(false);
    // The pass under way may still work; two passes later the flag has been seen.
    const int idlesAtStop = thread.idles;
    QTRY_VERIFY_WITH_TIMEOUT(thread.idles >= idlesAtStop + 2, 10000);
    // These snapshots are taken after the flag has been seen. Two more idle passes with an
    // unchanged work count prove that no work pass follows.
    const int worksAfterStop = thread.works;
    const int idlesAfterStop = thread.idles;
    QTRY_VERIFY_WITH_TIMEOUT(thread.idles >= idlesAfterStop + 2, 10000);
    QCOMPARE(thread.works.load(), worksAfterStop);
    QVERIFY(thread.stopAndWait());
}

void tst_WkTThread::queuedCallsRunBetweenPasses_data()
{
    QTest::addColumn<bool>("processing");
    QTest::newRow("idle passes") << false;
    QTest::newRow("work passes") << true;
}

void tst_WkTThread::queuedCallsRunBetweenPasses()
{
    QFETCH(bool, processing);
    CountingThread thread;
    QObject resident;
    // Moving the object onto the worker means the queued call can only run if the loop gives
    // events a turn in both idle and work modes.
    resident.moveToThread(&thread);
    processing ? thread.initAndStart() : thread.init();

    std::atomic<QThread *> ranOn {nullptr};
    QMetaObject::invokeMethod(
        &resident, [&ranOn] { ranOn = QThread::currentThread(); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(ranOn.load(), static_cast<QThread *>(&thread), 10000);
    QVERIFY(thread.stopAndWait());
}

void tst_WkTThread::finishRunsEndworkOnCaller()
{
    CountingThread thread;
    thread.initAndStart();
    QTRY_VERIFY_WITH_TIMEOUT(thread.works >= 1, 10000);
    thread.finish();
    // finish runs endwork synchronously on the calling thread, so this check needs no polling.
    QCOMPARE(thread.endworkThread.load(), QThread::currentThread());
    QVERIFY(!thread.isWorking());
    QVERIFY(thread.wait(10000));
}

QTEST_GUILESS_MAIN(tst_WkTThread)
#include "tst_wktthread.moc"
