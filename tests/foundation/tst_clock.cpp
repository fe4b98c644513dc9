/*
 * Checks the clock layer: one shared system clock, a current clock that tests replace with a
 * ManualClock and restore with nullptr, and WkClock readings tied to the current clock. WkClock's
 * now source also feeds Clock::current(). cleanup() resets both after every test, so a replaced
 * clock never reaches the next one.
 */
#include "foundation/clock.h"
#include "foundation/manualclock.h"
#include "foundation/wkclock.h"

#include <QTest>

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void systemClockReadings();
    void currentIsReplaceable();
    void wkClockIsBuiltOnTheCurrentClock();
    void nowSourceDrivesBothReadings();
};

void TestClock::cleanup()
{
    WkClock::resetNowSource();
    Clock::setCurrent(nullptr);
}

void TestClock::systemClockReadings()
{
    const std::shared_ptr<const Clock> clock = Clock::system();
    QCOMPARE(Clock::system(), clock); // one shared instance
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 epoch = clock->epochMs();
    // The epoch reading must fall between two QDateTime readings taken around it.
    QVERIFY(epoch >= before && epoch <= QDateTime::currentMSecsSinceEpoch());
    const qint64 first = clock->monotonicMs();
    QVERIFY(first > 0); // 0 stays free for "not started"
    QVERIFY(clock->monotonicMs() >= first);
}

void TestClock::currentIsReplaceable()
{
    QCOMPARE(Clock::current(), Clock::system());
    // ManualClock(5000, 70) starts at epoch 5000 ms and monotonic 70; advance(30) then moves the
    // monotonic reading to 100.
    auto manual = std::make_shared<ManualClock>(5000, 70);
    Clock::setCurrent(manual);
    QCOMPARE(Clock::current()->epochMs(), 5000);
    manual->advance(30);
    QCOMPARE(Clock::current()->monotonicMs(), 100);
    manual->setEpochMs(1); // a wall-clock step leaves the monotonic clock alone
    QCOMPARE(Clock::current()->monotonicMs(), 100);
    Clock::setCurrent(nullptr);
    QCOMPARE(Clock::current(), Clock::system());
}

void TestClock::wkClockIsBuiltOnTheCurrentClock()
{
    Clock::setCurrent(std::make_shared<ManualClock>(1'709'622'489'123));
    QCOMPARE(WkClock::now().toMSecsSinceEpoch(), 1'709'622'489'123);
}

void TestClock::nowSourceDrivesBothReadings()
{
    qint64 now = 1'000'000;
    // The lambda reads now by reference, so both readings see its value at call time, 1,000,250,
    // as epoch and as monotonic.
    WkClock::setNowSource([&now] { return QDateTime::fromMSecsSinceEpoch(now); });
    now += 250;
    QCOMPARE(Clock::current()->epochMs(), now);
    QCOMPARE(Clock::current()->monotonicMs(), now);
    WkClock::resetNowSource();
    // Resetting the now source also brings back the system clock as current.
    QCOMPARE(Clock::current(), Clock::system());
}

QTEST_APPLESS_MAIN(TestClock)
#include "tst_clock.moc"
