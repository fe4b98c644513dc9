#include "foundation/wkbackgroundthread.h"

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QTest>

#include <atomic>

class tst_WkBackgroundThread : public QObject
{
    Q_OBJECT
private slots:
    void startFlag_data();
    void startFlag();
    void sleepZeroRunsBackToBack();
    void repeatedStartsKeepOneLoop();
    void stopEndsLoopAndStartResumes();
    void stopThenStartInQuickSuccessionGoesOn();
    void stopCutsALongPauseShort();
};

void tst_WkBackgroundThread::startFlag_data()
{
    QTest::addColumn<bool>("startNow");
    QTest::newRow("start at construction") << true;
    QTest::newRow("start later") << false;
}

void tst_WkBackgroundThread::startFlag()
{
    QFETCH(bool, startNow);
    WkBackgroundThread thread(1, startNow);
    if (!startNow) {
        QTest::qWait(20);
        QCOMPARE(thread.getPassCount(), 0);
        QVERIFY(!thread.isRunning());
        thread.startWorking();
    }
    QVERIFY(thread.isWorking());
    QVERIFY(thread.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(thread.getPassCount() >= 2, 10000);
    thread.stopWorking();
    QVERIFY(thread.wait(10000));
    QVERIFY(!thread.isRunning());
}

void tst_WkBackgroundThread::sleepZeroRunsBackToBack()
{
    std::atomic<int> passes {0};
    WkBackgroundThread thread(0, false);
    connect(
        &thread, &WkBackgroundThread::doWork, this, [&] { ++passes; }, Qt::DirectConnection);
    thread.startWorking();
    // With a sleep the loop could not make this many passes in the time-out.
    QTRY_VERIFY_WITH_TIMEOUT(passes >= 20000, 10000);
    thread.stopWorking();
    QVERIFY(thread.wait(10000));
}

void tst_WkBackgroundThread::repeatedStartsKeepOneLoop()
{
    QMutex mutex;
    QSet<Qt::HANDLE> threadIds;
    std::atomic<int> inside {0};
    std::atomic<bool> overlapped {false};
    WkBackgroundThread thread(0, false);
    connect(
        &thread, &WkBackgroundThread::doWork, this,
        [&] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            {
                QMutexLocker lock(&mutex);
                threadIds.insert(QThread::currentThreadId());
            }
            inside.fetch_sub(1);
        },
        Qt::DirectConnection);
    for (int i = 0; i < 200; ++i)
        thread.startWorking();
    QTRY_VERIFY_WITH_TIMEOUT(thread.getPassCount() >= 100, 10000);
    for (int i = 0; i < 200; ++i)
        thread.startWorking();
    thread.stopWorking();
    QVERIFY(thread.wait(10000));
    QVERIFY(!overlapped);
    QCOMPARE(threadIds.size(), 1);
}

void tst_WkBackgroundThread::stopEndsLoopAndStartResumes()
{
    WkBackgroundThread thread(1, true);
    QTRY_VERIFY_WITH_TIMEOUT(thread.getPassCount() >= 1, 10000);
    thread.stopWorking();
    QVERIFY(thread.wait(10000));
    QVERIFY(!thread.isRunning());
    QVERIFY(!thread.isCurrentlyProcessing());
    const int passesWhenStopped = thread.getPassCount();

    thread.startWorking();
    QTRY_VERIFY_WITH_TIMEOUT(thread.getPassCount() >= passesWhenStopped + 2, 10000);
}

void tst_WkBackgroundThread::stopThenStartInQuickSuccessionGoesOn()
{
    // A start that came after the loop had read a clear working flag, but before it cleared its
    // running flag, saw a running loop, started nothing, and the loop then ended: work stopped.
    std::atomic<bool> stopEachPass {true};
    QSemaphore passed;
    WkBackgroundThread thread(0, false);
    connect(
        &thread, &WkBackgroundThread::doWork, this,
        [&] {
            if (stopEachPass)
                thread.stopWorking();
            passed.release();
        },
        Qt::DirectConnection);
    thread.startWorking();
    // Each round the loop is ending (or has just ended) when the next start comes; every start
    // must give one more pass.
    for (int round = 0; round < 500; ++round) {
        QVERIFY2(passed.tryAcquire(1, 10000), qPrintable(QStringLiteral("round %1").arg(round)));
        thread.startWorking();
    }
    QVERIFY(passed.tryAcquire(1, 10000));
    stopEachPass = false;
    thread.stopWorking();
    QVERIFY(thread.wait(10000));
}

void tst_WkBackgroundThread::stopCutsALongPauseShort()
{
    // The pause after a pass was a plain sleep: a stop, and so the destructor of the owner of a
    // scan thread with a five-second pause, waited it out whole.
    WkBackgroundThread thread(600000, true);
    QTRY_VERIFY_WITH_TIMEOUT(thread.getPassCount() >= 1, 10000);
    thread.stopWorking();
    QVERIFY(thread.wait(30000));
    QCOMPARE(thread.getPassCount(), 1);
}

QTEST_GUILESS_MAIN(tst_WkBackgroundThread)
#include "tst_wkbackgroundthread.moc"
