/*
 * Tests HeadsetRateWatch, which is fed one data-rate ratio per tick through update() and returns
 * true on the ticks where it declares the rate wrong. The table checks the bad count, the ticks of
 * each declaration and the console lines it writes.
 */
#include "engine/devices/ble/headsetratewatch.h"
#include "foundation/globalconsole.h"

#include <QTest>

class TestHeadsetRateWatch : public QObject
{
    Q_OBJECT

private slots:
    // The watch writes to the shared GlobalConsole, so clearing it before each test keeps the line
    // counts in consoleLines to this test's own output.
    void init() { GlobalConsole::freeData(); }
    void cleanupTestCase() { GlobalConsole::freeData(); }

    void sequences_data()
    {
        QTest::addColumn<QList<double>>("ratios");
        // Ticks (1-based) at which the rate is declared wrong.
        QTest::addColumn<QList<int>>("wrongAt");
        QTest::addColumn<int>("badCount");

        QTest::newRow("ratio 1.0 for 100 ticks") << QList<double>(100, 1.0) << QList<int> {} << 0;
        QTest::newRow("five times 0.5: once at the fifth")
            << QList<double>(5, 0.5) << QList<int> {5} << 5;
        QTest::newRow("six bad then a good one: again at the seventh")
            << (QList<double>(6, 0.5) << 1.0) << QList<int> {5, 7} << 5;
        QTest::newRow("no data: ratio 0 stays silent")
            << QList<double>(50, 0.0) << QList<int> {} << 0;
        QTest::newRow("0.3 is not counted") << QList<double>(10, 0.3) << QList<int> {} << 0;
        QTest::newRow("too fast: 1.31") << QList<double>(5, 1.31) << QList<int> {5} << 5;
        QTest::newRow("limits 0.59 and 1.3 are good")
            << QList<double> {0.59, 1.3, 0.59, 1.3, 0.59} << QList<int> {} << 0;
        // Worked count: four bad ticks make 4, the good one brings it to 3, the next bad one to 4,
        // the last good one back to 3, never reaching five.
        QTest::newRow("good ticks pay back bad ones")
            << QList<double> {0.5, 0.5, 0.5, 0.5, 1.0, 0.5, 1.0} << QList<int> {} << 3;
        QTest::newRow("not a number changes nothing")
            << QList<double>(5, std::nan("")) << QList<int> {} << 0;
        // 99 good ticks, then bad ticks from tick 100 on: none is counted or declared, since
        // watching stops at tick 100.
        QList<double> late(99, 1.0);
        late << 0.5 << 0.5 << 0.5 << 0.5 << 0.5 << 0.5;
        QTest::newRow("watch ends at tick 100") << late << QList<int> {} << 0;
    }

    void sequences()
    {
        QFETCH(QList<double>, ratios);
        QFETCH(QList<int>, wrongAt);
        QFETCH(int, badCount);
        HeadsetRateWatch watch;
        QList<int> declared;
        for (int i = 0; i < ratios.size(); ++i)
            if (watch.update(ratios[i]))
                declared.append(i + 1);
        QCOMPARE(declared, wrongAt);
        QCOMPARE(watch.badRateCount(), badCount);
    }

    void consoleLines()
    {
        HeadsetRateWatch watch;
        for (int i = 0; i < 5; ++i)
            watch.update(0.523456789);
        const QString text = GlobalConsole::currentText();
        // The ratio is printed with six significant digits, so 0.523456789 appears as 0.523457,
        // once for each of the five bad ticks.
        QCOMPARE(text.count(QStringLiteral("KINDA WRONG DATA RATE 0.523457")), 5);
        QCOMPARE(text.count(QStringLiteral("WRONG DATA RATE!!!")), 1);
        for (int i = 5; i < 100; ++i)
            watch.update(1.0);
        QCOMPARE(GlobalConsole::currentText().count(
                     QStringLiteral("From now on bad frame rate is not watched")),
            1);
        // Every call to update() counts as a tick, good or bad.
        QCOMPARE(watch.ticks(), 100);
    }
};

QTEST_GUILESS_MAIN(TestHeadsetRateWatch)
#include "tst_headsetratewatch.moc"
