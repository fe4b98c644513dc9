#include "foundation/updatetimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class tst_UpdateTimer : public QObject
{
    Q_OBJECT
private slots:
    void firesOnceAfterBurst_data();
    void firesOnceAfterBurst();
    void longBurstDoesNotReopenPostponement();
    void cancelDropsPendingUpdate();
    void cancelThenStartRearms_data();
    void cancelThenStartRearms();
    void setTimeoutStopsRunningTimer();
    void parentOwnsTimer();
};

void tst_UpdateTimer::firesOnceAfterBurst_data()
{
    QTest::addColumn<int>("maxUpdates");
    QTest::addColumn<int>("starts");
    // Maximum 0 or 1 used to mean that start() never armed the timer, so update() never came.
    QTest::newRow("max 0, one start") << 0 << 1;
    QTest::newRow("max 0, ten starts") << 0 << 10;
    QTest::newRow("max 1, one start") << 1 << 1;
    QTest::newRow("max 1, ten starts") << 1 << 10;
    QTest::newRow("max 2, one start") << 2 << 1;
    QTest::newRow("max 20, 25 starts") << 20 << 25;
    QTest::newRow("max 20, 300 starts") << 20 << 300;
    QTest::newRow("max 255, 600 starts") << 255 << 600;
}

void tst_UpdateTimer::firesOnceAfterBurst()
{
    QFETCH(int, maxUpdates);
    QFETCH(int, starts);
    UpdateTimer timer(30, static_cast<unsigned char>(maxUpdates));
    QSignalSpy spy(&timer, &UpdateTimer::update);
    for (int i = 0; i < starts; ++i)
        timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QTest::qWait(150);
    QCOMPARE(spy.count(), 1);

    // Fired means idle again with the count reset: the next burst gives the next update.
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
}

void tst_UpdateTimer::longBurstDoesNotReopenPostponement()
{
    // The postponement count is 8 bits wide; wrapping back to 0 after 255 starts made every
    // later start restart the interval again, so a long enough stream never fired.
    const int timeoutMs = 200;
    UpdateTimer timer(timeoutMs, 20);
    QSignalSpy spy(&timer, &UpdateTimer::update);
    auto *inner = timer.findChild<QTimer *>();
    QVERIFY(inner);

    for (int i = 0; i < 19; ++i)
        timer.start(); // these restart the interval
    QElapsedTimer sinceLastRestart;
    sinceLastRestart.start();
    QTest::qWait(80);
    for (int i = 0; i < 600; ++i)
        timer.start(); // these must leave the running interval alone
    if (spy.count() > 0 || !inner->isActive())
        QSKIP("the machine was too slow to stay within one interval");
    const qint64 elapsed = sinceLastRestart.elapsed();
    QVERIFY(elapsed >= 80);
    // A restarted interval would have about timeoutMs left; allow coarse-timer slack.
    QVERIFY2(inner->remainingTime() <= timeoutMs - elapsed + 40,
        qPrintable(QStringLiteral("remaining %1 ms after %2 ms")
                       .arg(inner->remainingTime())
                       .arg(elapsed)));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
}

void tst_UpdateTimer::cancelDropsPendingUpdate()
{
    UpdateTimer timer(20, 5);
    QSignalSpy spy(&timer, &UpdateTimer::update);
    timer.start();
    timer.cancel();
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);
}

void tst_UpdateTimer::cancelThenStartRearms_data()
{
    QTest::addColumn<int>("maxUpdates");
    QTest::addColumn<int>("startsBeforeCancel");
    QTest::newRow("count below maximum") << 5 << 2;
    // The count survives cancel(); once it had reached the maximum, start() no longer armed the
    // stopped timer and, with no timeout left to reset the count, the timer was dead for good.
    QTest::newRow("count at maximum") << 3 << 3;
    QTest::newRow("count past maximum") << 3 << 10;
}

void tst_UpdateTimer::cancelThenStartRearms()
{
    QFETCH(int, maxUpdates);
    QFETCH(int, startsBeforeCancel);
    UpdateTimer timer(20, static_cast<unsigned char>(maxUpdates));
    QSignalSpy spy(&timer, &UpdateTimer::update);
    for (int i = 0; i < startsBeforeCancel; ++i)
        timer.start();
    timer.cancel();
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
}

void tst_UpdateTimer::setTimeoutStopsRunningTimer()
{
    UpdateTimer timer(20, 5);
    QSignalSpy spy(&timer, &UpdateTimer::update);
    timer.start();
    timer.setTimeout(30);
    QTest::qWait(120);
    QCOMPARE(spy.count(), 0);
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
}

void tst_UpdateTimer::parentOwnsTimer()
{
    auto *owner = new QObject;
    QPointer<UpdateTimer> timer = new UpdateTimer(10, 2, owner);
    QCOMPARE(timer->parent(), owner);
    delete owner;
    QVERIFY(timer.isNull());
}

QTEST_GUILESS_MAIN(tst_UpdateTimer)
#include "tst_updatetimer.moc"
