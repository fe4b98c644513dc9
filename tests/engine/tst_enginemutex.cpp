/*
 * Checks EngineMutex and its scoped EngineLocker. The mutex must tell whether the calling thread
 * holds it. A locker released early must leave the mutex free and must not release it again when
 * destroyed. Two threads counting under lockers must lose no increment.
 */
#include "engine/enginemutex.h"

#include <QTest>

#include <atomic>
#include <thread>

class TestEngineMutex : public QObject
{
    Q_OBJECT

private slots:
    void knowsItsHolder();
    void lockerReleasesOnceAndEarly();
    void excludesOtherThreads();
};

void TestEngineMutex::knowsItsHolder()
{
    EngineMutex mutex;
    QVERIFY(!mutex.isHeldByCurrentThread());
    QVERIFY(mutex.lock("test"));
    QVERIFY(mutex.isHeldByCurrentThread());
    bool heldElsewhere = true;
    // Asked from a second thread while this one holds the lock, the answer must be false, because
    // ownership belongs to one thread.
    std::thread other([&] { heldElsewhere = mutex.isHeldByCurrentThread(); });
    other.join();
    QVERIFY(!heldElsewhere);
    mutex.unlock();
    QVERIFY(!mutex.isHeldByCurrentThread());
}

void TestEngineMutex::lockerReleasesOnceAndEarly()
{
    EngineMutex mutex;
    {
        EngineLocker locker(mutex, "test");
        QVERIFY(bool(locker));
        QVERIFY(mutex.isHeldByCurrentThread());
        locker.unlock();
        QVERIFY(!bool(locker));
        QVERIFY(!mutex.isHeldByCurrentThread());
        locker.unlock(); // a second release does nothing
    }
    // Still usable afterwards: the destructor did not unlock a second time.
    EngineLocker again(mutex, "test");
    QVERIFY(bool(again));
}

void TestEngineMutex::excludesOtherThreads()
{
    EngineMutex mutex;
    int counter = 0; // guarded by mutex
    std::atomic<bool> go {false};
    auto work = [&] {
        // Both threads spin on go so that their loops start together and contend; without
        // exclusion, racing increments would often leave the total below 2 × 20000.
        while (!go) { }
        for (int i = 0; i < 20000; ++i) {
            EngineLocker locker(mutex, "test");
            ++counter;
        }
    };
    std::thread a(work), b(work);
    go = true;
    a.join();
    b.join();
    QCOMPARE(counter, 40000);
}

QTEST_GUILESS_MAIN(TestEngineMutex)
#include "tst_enginemutex.moc"
