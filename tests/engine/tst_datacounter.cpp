/*
 * Tests DataCounter against a ManualDeviceClock that the test moves by hand, so every timestamp is
 * exact. Samples are fed in with count(). rate() is expected to sum the samples of entries no
 * older than the window (3000 ms by default) and divide by the age of the oldest of those entries,
 * giving samples per second. Further tests cover a wall-clock step, reset() with and without a new
 * window, touch(), and blocks of zero or negative size.
 */
#include "engine/devices/datacounter.h"
#include "engine/devices/manualdeviceclock.h"

#include <QTest>

class TestDataCounter : public QObject
{
    Q_OBJECT

private slots:
    void rate_data();
    void rate();
    void wallClockStepLeavesRate();
    void resetAndTouch_data();
    void resetAndTouch();
    void emptyBlocksAreNotCounted();
};

using Entries = QList<QPair<int, int>>; // {ms before now, samples}

void TestDataCounter::rate_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<double>("expected");

    // 100 samples from the three entries inside the window, over the 2900 ms since the oldest of
    // them. The 3100 ms entry is dropped.
    QTest::newRow("oldest entry outside, next oldest counts whole")
        << Entries {{3100, 100}, {2900, 25}, {2000, 25}, {500, 50}} << 100.0 * 1000.0 / 2900.0;
    QTest::newRow("nothing in the last 3000 ms") << Entries {{3500, 100}, {3001, 10}} << 0.0;
    QTest::newRow("no entry at all") << Entries {} << 0.0;
    // An entry exactly 3000 ms old still counts: 60 samples over 3000 ms give 20.
    QTest::newRow("entry exactly at the window edge") << Entries {{3000, 30}, {1000, 30}} << 20.0;
    // 60 entries 50 ms apart, alternating 12 and 13 samples: 750 samples over 2950 ms, about 254
    // per second.
    QTest::newRow("steady 250 Hz in 50 ms blocks") << [] {
        Entries e;
        for (int t = 2950; t >= 0; t -= 50)
            e.append({t, t % 100 == 0 ? 13 : 12});
        return e;
    }() << double(12 * 30 + 13 * 30) * 1000.0 / 2950.0;
    // The only entry counted was stamped in the same millisecond as the question: there is no
    // span to divide by, and the rate used to come out infinite.
    QTest::newRow("only entry stamped now") << Entries {{0, 40}} << 0.0;
    QTest::newRow("every entry inside stamped now") << Entries {{4000, 5}, {0, 7}, {0, 9}} << 0.0;
}

void TestDataCounter::rate()
{
    QFETCH(Entries, entries);
    QFETCH(double, expected);

    auto clock = std::make_shared<ManualDeviceClock>();
    DataCounter counter(nullptr, clock);
    const qint64 start = clock->monotonicMs();
    // The first entry is the oldest. Now is placed span ms after start.
    const int span = entries.isEmpty() ? 0 : entries.first().first;
    for (const auto &[before, samples] : entries) {
        // advance() takes a relative step, so the current time is subtracted. Example: span 3100
        // and before 2900 stamp the entry at start + 200.
        clock->advance(start + span - before - clock->monotonicMs());
        counter.count(samples);
    }
    // Moves to now. With no entries span is 0, so the clock does not move.
    clock->advance(start + span - clock->monotonicMs());
    QVERIFY(qIsFinite(counter.rate()));
    QCOMPARE(counter.rate(), expected);
}

void TestDataCounter::wallClockStepLeavesRate()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    DataCounter counter(nullptr, clock);
    counter.count(100);
    clock->advance(1000);
    counter.count(100);
    const double before = counter.rate();
    // 200 samples over the 1000 ms since the first count.
    QCOMPARE(before, 200.0);

    // The user sets the system clock back an hour: the rate must not change, lastTime follows
    // the wall clock.
    clock->setEpochMs(clock->epochMs() - 3'600'000);
    // The rate must not move when the epoch time steps back; lastTime, checked next, follows the
    // new epoch time.
    QCOMPARE(counter.rate(), before);
    counter.count(100);
    QCOMPARE(counter.lastTime(), clock->epochMs());
    QCOMPARE(counter.total(), 300);
}

void TestDataCounter::resetAndTouch_data()
{
    QTest::addColumn<int>("newWindow");
    QTest::addColumn<int>("expectedWindow");

    QTest::newRow("-1 keeps the window") << -1 << 3000;
    QTest::newRow("0 keeps the window") << 0 << 3000;
    QTest::newRow("5000 sets it") << 5000 << 5000;
}

void TestDataCounter::resetAndTouch()
{
    QFETCH(int, newWindow);
    QFETCH(int, expectedWindow);

    auto clock = std::make_shared<ManualDeviceClock>();
    DataCounter counter(nullptr, clock);
    // lastTime stays 0 until something is counted.
    QCOMPARE(counter.lastTime(), 0);
    counter.count(10);
    clock->advance(100);
    counter.count(10);
    clock->advance(400);

    counter.reset(newWindow);
    QCOMPARE(counter.total(), 0);
    QCOMPARE(counter.rate(), 0.0);
    QCOMPARE(counter.lastTime(), clock->epochMs());
    QCOMPARE(counter.window(), expectedWindow);

    clock->advance(250);
    counter.touch();
    QCOMPARE(counter.lastTime(), clock->epochMs());
    QCOMPARE(counter.total(), 0);
}

void TestDataCounter::emptyBlocksAreNotCounted()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    DataCounter counter(nullptr, clock);
    counter.count(0);
    counter.count(-5);
    QCOMPARE(counter.total(), 0);
    // Neither total nor lastTime moves, so a zero or negative count leaves the counter as if
    // count() had never been called.
    QCOMPARE(counter.lastTime(), 0);
}

QTEST_GUILESS_MAIN(TestDataCounter)
#include "tst_datacounter.moc"
