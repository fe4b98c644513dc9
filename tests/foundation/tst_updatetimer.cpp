#include "foundation/updatetimer.h"
#include "foundation/updatetimersource.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// An UpdateTimer on a hand-moved clock. advance() moves time and delivers the timeouts that
// fell due (they arrive queued, as from a real timer).
struct Rig
{
    ManualUpdateTimerSource *source;
    UpdateTimer timer;
    QSignalSpy spy;

    Rig(unsigned char timeoutMs, unsigned char maxUpdates)
        : source(new ManualUpdateTimerSource)
        , timer(timeoutMs, maxUpdates, std::unique_ptr<UpdateTimerSource>(source))
        , spy(&timer, &UpdateTimer::update)
    { }

    void advance(qint64 ms)
    {
        source->advance(ms);
        deliver();
    }
    void deliver() { QCoreApplication::sendPostedEvents(&timer, QEvent::MetaCall); }
};

} // namespace

class tst_UpdateTimer : public QObject
{
    Q_OBJECT
private slots:
    void firesOnceAfterBurst_data();
    void firesOnceAfterBurst();
    void longBurstDoesNotReopenPostponement();
    void postponementsMoveTheUpdate();
    void cancelDropsPendingUpdate();
    void cancelDropsTimeoutAlreadyQueued();
    void cancelThenStartRearms_data();
    void cancelThenStartRearms();
    void setTimeoutStopsRunningTimer();
    void realTimerFires();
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
    // The tests waited on real time: one skipped itself on a slow machine and others could pass
    // without checking anything when the event loop ran late. Time now moves by hand.
    QFETCH(int, maxUpdates);
    QFETCH(int, starts);
    Rig rig(30, static_cast<unsigned char>(maxUpdates));
    for (int i = 0; i < starts; ++i)
        rig.timer.start();
    rig.advance(29);
    QCOMPARE(rig.spy.count(), 0);
    rig.advance(1);
    QCOMPARE(rig.spy.count(), 1);
    rig.advance(150);
    QCOMPARE(rig.spy.count(), 1);

    // Fired means idle again with the count reset: the next burst gives the next update.
    rig.timer.start();
    rig.advance(30);
    QCOMPARE(rig.spy.count(), 2);
}

void tst_UpdateTimer::longBurstDoesNotReopenPostponement()
{
    // The postponement count is 8 bits wide; wrapping back to 0 after 255 starts made every
    // later start restart the interval again, so a long enough stream never fired.
    Rig rig(200, 20);
    for (int i = 0; i < 19; ++i)
        rig.timer.start(); // these restart the interval
    rig.advance(80);
    for (int i = 0; i < 600; ++i)
        rig.timer.start(); // these must leave the running interval alone
    QCOMPARE(rig.spy.count(), 0);
    QCOMPARE(rig.source->remainingTime(), 120);
    rig.advance(120);
    QCOMPARE(rig.spy.count(), 1);
}

void tst_UpdateTimer::postponementsMoveTheUpdate()
{
    // Below the maximum each start restarts the interval: a steady stream of starts 10 ms apart
    // postpones the update until the maximum is reached, then it comes one interval later.
    Rig rig(30, 4);
    for (int i = 0; i < 3; ++i) {
        rig.timer.start();
        rig.advance(10);
    }
    QCOMPARE(rig.spy.count(), 0);
    rig.timer.start(); // the fourth: no restart
    rig.advance(19);
    QCOMPARE(rig.spy.count(), 0);
    rig.advance(1);
    QCOMPARE(rig.spy.count(), 1);
}

void tst_UpdateTimer::cancelDropsPendingUpdate()
{
    Rig rig(20, 5);
    rig.timer.start();
    rig.timer.cancel();
    rig.advance(100);
    QCOMPARE(rig.spy.count(), 0);
}

void tst_UpdateTimer::cancelDropsTimeoutAlreadyQueued()
{
    Rig rig(20, 5);
    rig.timer.start();
    rig.source->advance(20); // the timeout is queued, not yet delivered
    rig.timer.cancel();
    rig.deliver();
    QCOMPARE(rig.spy.count(), 0);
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
    Rig rig(20, static_cast<unsigned char>(maxUpdates));
    for (int i = 0; i < startsBeforeCancel; ++i)
        rig.timer.start();
    rig.timer.cancel();
    rig.timer.start();
    rig.advance(20);
    QCOMPARE(rig.spy.count(), 1);
}

void tst_UpdateTimer::setTimeoutStopsRunningTimer()
{
    Rig rig(20, 5);
    rig.timer.start();
    rig.timer.setTimeout(30);
    rig.advance(120);
    QCOMPARE(rig.spy.count(), 0);
    rig.timer.start();
    rig.advance(29);
    QCOMPARE(rig.spy.count(), 0);
    rig.advance(1);
    QCOMPARE(rig.spy.count(), 1);
}

void tst_UpdateTimer::realTimerFires()
{
    // The default source is a QTimer: one update arrives through the event loop.
    UpdateTimer timer(5, 2);
    QSignalSpy spy(&timer, &UpdateTimer::update);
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
