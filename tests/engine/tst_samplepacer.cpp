/*
 * Checks SamplePacer, which turns the time between calls to take(now) into a count of samples owed
 * at the set rate. The first take after construction or restart() only sets the clock and returns
 * 0, and each later take returns what accrued since the one before. Totals therefore stay exact
 * over whole seconds, a long gap is owed only up to maxCatchUpMs, and rates that are zero,
 * negative, NaN or infinite read back as 0 and owe nothing.
 */
#include "engine/devices/samplepacer.h"

#include <QTest>

#include <limits>

class TestSamplePacer : public QObject
{
    Q_OBJECT

private slots:
    void exactRatePerSecond_data();
    void exactRatePerSecond();
    void alternatingBlocksAt250Hz();
    void firstTakeAfterRestartOwesNothing();
    void longGapIsOwedOnlyUpToTheLimit();
    void rateChangeAppliesFromLastTick();
    void unusableRatesOweNothing_data();
    void unusableRatesOweNothing();
};

void TestSamplePacer::exactRatePerSecond_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QList<int>>("ticks"); // ms between takes, repeated until 10 s have passed

    for (int rate : {125, 250, 500, 1000}) {
        QTest::addRow("%d Hz, 50 ms ticks", rate) << double(rate) << QList<int> {50};
        QTest::addRow("%d Hz, uneven ticks", rate)
            << double(rate) << QList<int> {37, 61, 50, 3, 49};
    }
    QTest::newRow("333 Hz, 50 ms ticks") << 333.0 << QList<int> {50};
}

void TestSamplePacer::exactRatePerSecond()
{
    QFETCH(double, rate);
    QFETCH(QList<int>, ticks);

    SamplePacer pacer;
    pacer.setRate(rate);
    // Starting the clock at 5000 rather than 0 shows that the first take owes nothing, however
    // late it comes.
    qint64 now = 5000;
    QCOMPARE(pacer.take(now), 0);
    const qint64 start = now;
    qint64 total = 0;
    for (int second = 1; second <= 10; ++second) {
        for (int i = 0; now - start < second * 1000; ++i) {
            // Each tick is clamped to the next whole second so that the check below lands exactly
            // on it; i restarts every second, so an uneven pattern restarts with it.
            now = qMin(now + ticks.at(i % ticks.size()), start + second * 1000);
            total += pacer.take(now);
        }
        // After every whole second exactly the rate, never one sample more or less.
        QCOMPARE(total, qint64(std::floor(rate * second)));
    }
}

void TestSamplePacer::alternatingBlocksAt250Hz()
{
    SamplePacer pacer;
    pacer.setRate(250);
    qint64 now = 0;
    pacer.take(now);
    QList<int> blocks;
    for (int i = 0; i < 20; ++i)
        blocks.append(pacer.take(now += 50));
    for (int i = 0; i < blocks.size(); ++i)
        QCOMPARE(blocks.at(i), i % 2 == 0 ? 12 : 13);
}

void TestSamplePacer::firstTakeAfterRestartOwesNothing()
{
    SamplePacer pacer;
    pacer.setRate(500);
    QVERIFY(!pacer.isStarted());
    QCOMPARE(pacer.take(100), 0);
    QCOMPARE(pacer.take(150), 25);
    // A pause of a minute, then a restart: the pause is not owed.
    pacer.restart();
    QCOMPARE(pacer.take(60'150), 0);
    QCOMPARE(pacer.take(60'200), 25);
}

void TestSamplePacer::longGapIsOwedOnlyUpToTheLimit()
{
    SamplePacer pacer;
    pacer.setRate(1000);
    pacer.take(0);
    QCOMPARE(pacer.take(50), 50);
    // A stalled thread or a suspended machine: eight hours in one gap.
    QCOMPARE(pacer.take(50 + 8 * 3'600'000), int(SamplePacer::maxCatchUpMs));
    // The next 50 ms owe 50 again, so what the cap cut off is not carried forward.
    QCOMPARE(pacer.take(100 + 8 * 3'600'000), 50);
}

void TestSamplePacer::rateChangeAppliesFromLastTick()
{
    SamplePacer pacer;
    pacer.setRate(250);
    pacer.take(0);
    QCOMPARE(pacer.take(1000), 250);
    pacer.setRate(1000);
    // Only the 50 ms since the last tick at the new rate, not the whole second re-priced.
    QCOMPARE(pacer.take(1050), 50);
    QCOMPARE(pacer.take(2050), 1000);
}

void TestSamplePacer::unusableRatesOweNothing_data()
{
    QTest::addColumn<double>("rate");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -250.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void TestSamplePacer::unusableRatesOweNothing()
{
    QFETCH(double, rate);
    SamplePacer pacer;
    pacer.setRate(rate);
    // setRate turns every unusable value into 0, and rate() reports that 0.
    QCOMPARE(pacer.rate(), 0.0);
    pacer.take(0);
    QCOMPARE(pacer.take(1000), 0);
}

QTEST_GUILESS_MAIN(TestSamplePacer)
#include "tst_samplepacer.moc"
