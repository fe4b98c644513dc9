// The EDF writer's recording clock: onsets and pauses are measured on the monotonic clock.

#include "foundation/clock.h"
#include "foundation/manualclock.h"
#include "signal/edfwriter.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

class TestEDFWriterClock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Clock::setCurrent(nullptr); }
    void wallClockStepDoesNotMoveOnsets_data();
    void wallClockStepDoesNotMoveOnsets();
};

void TestEDFWriterClock::wallClockStepDoesNotMoveOnsets_data()
{
    QTest::addColumn<qint64>("step");
    QTest::newRow("clock set back an hour") << qint64(-3'600'000);
    QTest::newRow("clock set forward a day") << qint64(86'400'000);
}

void TestEDFWriterClock::wallClockStepDoesNotMoveOnsets()
{
    // Recording time was read from the wall clock: setting the system clock back an hour during
    // a recording gave annotations negative or hour-long onsets.
    QFETCH(qint64, step);
    QTemporaryDir dir;
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    EDFWriter writer(dir.filePath(QStringLiteral("clock.edf")), 1, 10);
    writer.takeStartTime();
    clock->advance(2000);
    clock->setEpochMs(clock->epochMs() + step);
    QCOMPARE(writer.addAnnotation(QStringLiteral("running"), -1, -1), 2000);
    writer.pauseRecord();
    clock->advance(5000);
    clock->setEpochMs(clock->epochMs() - step);
    writer.continueRecord();
    clock->advance(1000);
    QCOMPARE(writer.addAnnotation(QStringLiteral("after the pause"), -1, -1), 3000);
    writer.writeData(QList<float>(30, 0.0f));
    QVERIFY(writer.close());
}

QTEST_GUILESS_MAIN(TestEDFWriterClock)
#include "tst_edfwriterclock.moc"
