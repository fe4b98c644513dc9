#include "signal/metaindex.h"
#include "signal/rhythmnormalizer.h"

#include <QTest>

#include <cmath>

class TestRhythmNormalizer : public QObject
{
    Q_OBJECT

private slots:
    void initialState();
    void firstValueWithDefaults();
    void limitTo100_data();
    void limitTo100();
    void singleValueHistories();
    void resultIsSmoothedOverWholeNumbers();
    void partialValues();
    void zeroHistorySizeChangesNothing();
    void settersClampAndKeepValues();
    void unusableInputCountsAsZero();
    void historiesStayBounded();
    void metaIndexDefaults();
};

void TestRhythmNormalizer::initialState()
{
    RhythmNormalizer normalizer;
    const RhythmNormSample sample = normalizer.currentSample();
    QCOMPARE(sample.value, -1.0f);
    QCOMPARE(sample.result, -1.0f);
    QCOMPARE(sample.time, 0);
    QCOMPARE(normalizer.getLow(), 0.0f);
    QCOMPARE(normalizer.getTop(), 100.0f);
    QCOMPARE(normalizer.getHistorySize(), 1000);
    QCOMPARE(normalizer.getHistorySizeLow(), 1000);
    QVERIFY(normalizer.isLimitedTo100());
    QVERIFY(normalizer.getHistoryOfValues().isEmpty());

    // Initial thresholds below their minimum are raised to it.
    RhythmNormalizer raised(-5, -3, 2, 100, 1000, 7, 100);
    QCOMPARE(raised.getLow(), 2.0f);
    QCOMPARE(raised.getTop(), 7.0f);
}

void TestRhythmNormalizer::firstValueWithDefaults()
{
    // The window holds 0, 100, 0, 100, ...; adding 50 drops the oldest 0. Mean of all 1000
    // values 50.05: the 499 zeros and the 50 lie below it, low = 0.1. The last ten values
    // 100 0 100 0 100 0 100 0 100 50 have mean 55, top = 100. r = 49.95, result 49.
    RhythmNormalizer normalizer;
    QCOMPARE(normalizer.addValue(50, 1234), 49.0f);
    QVERIFY(std::fabs(normalizer.getLow() - 0.1f) < 1e-4f);
    QCOMPARE(normalizer.getTop(), 100.0f);
    QVERIFY(std::fabs(normalizer.getLastValue() - 49.95f) < 1e-3f);
    const RhythmNormSample sample = normalizer.currentSample();
    QCOMPARE(sample.value, 50.0f);
    QCOMPARE(sample.time, 1234);
    QCOMPARE(sample.low, normalizer.getLow());
    QCOMPARE(sample.top, 100.0f);
    QCOMPARE(sample.result, 49.0f);
    QVERIFY(!sample.flag);
    QCOMPARE(normalizer.getHistoryOfLow().size(), 1);
    QCOMPARE(normalizer.getHistoryOfTop(), (QList<float> {100}));
    QCOMPARE(normalizer.getHistoryOfValues().size(), 1);
}

void TestRhythmNormalizer::limitTo100_data()
{
    QTest::addColumn<bool>("limit");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("result");
    QTest::newRow("150 with the limit counts as 100") << true << 100.0f << 100.0f;
    QTest::newRow("150 without the limit stays 150") << false << 150.0f << 150.0f;
}

void TestRhythmNormalizer::limitTo100()
{
    QFETCH(bool, limit);
    QFETCH(float, value);
    QFETCH(float, result);
    // Fixed thresholds 0 and 100: low bounded to [0, 0], top to [100, 100].
    RhythmNormalizer normalizer(0, 100, 0, 0, 1000, 100, 100, 10, 1000, 1, limit);
    normalizer.addValue(150, 1);
    QCOMPARE(normalizer.currentSample().value, value);
    QCOMPARE(normalizer.currentSample().result, result);
}

void TestRhythmNormalizer::singleValueHistories()
{
    RhythmNormalizer normalizer(10, 50, 0, 100, 1, 0, 100, 1, 1, 1, true);
    normalizer.addValue(40, 1);
    QCOMPARE(normalizer.getLow(), 10.0f); // nothing lies strictly below a single value's mean
    QCOMPARE(normalizer.getTop(), 40.0f); // top follows the input
    QCOMPARE(normalizer.currentSample().result, 100.0f);

    normalizer.addValue(5, 2); // not above low: top = low + 0.01, result 0
    QCOMPARE(normalizer.getLow(), 10.0f);
    QCOMPARE(normalizer.getTop(), 10.01f);
    QCOMPARE(normalizer.getLastValue(), 0.0f);
}

void TestRhythmNormalizer::resultIsSmoothedOverWholeNumbers()
{
    RhythmNormalizer normalizer(0, 100, 0, 0, 1000, 100, 100, 10, 1000, 4, true);
    const float inputs[] = {10.9f, 20.5f, 30.2f, 41.7f};
    float result = 0;
    for (float x : inputs)
        result = normalizer.addValue(x, 1);
    QCOMPARE(result, 25.0f); // (10 + 20 + 30 + 41) / 4 with integer division
    normalizer.addValue(50, 2); // the oldest drops out: (20 + 30 + 41 + 50) / 4 = 35
    QCOMPARE(normalizer.currentSample().result, 35.0f);

    RhythmNormalizer unsmoothed(0, 100, 0, 0, 1000, 100, 100, 10, 1000, 256, true); // low byte 0
    QCOMPARE(unsmoothed.addValue(33.3f, 1), 33.0f);
    QCOMPARE(unsmoothed.addValue(66.6f, 1), 66.0f);
}

void TestRhythmNormalizer::partialValues()
{
    RhythmNormalizer normalizer(0, 100, 0, 0, 1000, 100, 100, 10, 1000, 1, true);
    QVERIFY(!normalizer.addValueFromPartial(1));
    normalizer.addPartialValue(20);
    normalizer.addPartialValue(40);
    QCOMPARE(normalizer.partialValuesCount(), 2);
    QVERIFY(normalizer.addValueFromPartial(77));
    QCOMPARE(normalizer.currentSample().value, 30.0f);
    QCOMPARE(normalizer.currentSample().time, 77);
    QCOMPARE(normalizer.partialValuesCount(), 0);
    QVERIFY(!normalizer.addValueFromPartial(78));

    normalizer.addPartialValue(5);
    normalizer.clearPartialValues();
    QCOMPARE(normalizer.partialValuesCount(), 0);
}

void TestRhythmNormalizer::zeroHistorySizeChangesNothing()
{
    RhythmNormalizer normalizer(0, 100, 0, 100, 1000, 0, 100, 10, 0, 16, true);
    QCOMPARE(normalizer.addValue(50, 5), 0.0f);
    QCOMPARE(normalizer.currentSample().result, -1.0f);
    QCOMPARE(normalizer.currentSample().time, 0);
}

void TestRhythmNormalizer::settersClampAndKeepValues()
{
    RhythmNormalizer normalizer;
    normalizer.setHistorySize(0);
    QCOMPARE(normalizer.getHistorySize(), 1);
    normalizer.setHistorySize(1000000);
    QCOMPARE(normalizer.getHistorySize(), 100000);
    normalizer.setHistorySizeLow(-4);
    QCOMPARE(normalizer.getHistorySizeLow(), 1);
    normalizer.setHistorySizeTop(7);
    QCOMPARE(normalizer.getHistorySizeTop(), 7);
    normalizer.setLimitTo100(false);
    QVERIFY(!normalizer.isLimitedTo100());

    // The collected window is left alone until the next value trims it.
    normalizer.setHistorySize(4);
    normalizer.addValue(50, 1);
    QCOMPARE(normalizer.getHistoryOfValues().size(), 1);
}

void TestRhythmNormalizer::unusableInputCountsAsZero()
{
    // A NaN input would turn the mean of the whole window, and with it every later threshold,
    // into NaN: it counts as an unusable (negative) input.
    RhythmNormalizer normalizer(0, 100, 0, 0, 1000, 100, 100, 10, 1000, 1, true);
    normalizer.addValue(-5, 1);
    QCOMPARE(normalizer.currentSample().value, 0.0f);
    normalizer.addValue(float(NAN), 2);
    QCOMPARE(normalizer.currentSample().value, 0.0f);
    QCOMPARE(normalizer.addValue(60, 3), 60.0f);
}

void TestRhythmNormalizer::historiesStayBounded()
{
    // The threshold and result histories gained one entry per block for as long as the program
    // ran (three floats per block and index), without any reader to trim them.
    RhythmNormalizer normalizer(0, 100, 0, 100, 5, 0, 100, 5, 10, 4, true);
    const int count = RhythmNormalizer::MaxKeptHistory + 25;
    for (int i = 0; i < count; ++i)
        normalizer.addValue(float(i % 100), i);
    QCOMPARE(normalizer.getHistoryOfLow().size(), RhythmNormalizer::MaxKeptHistory);
    QCOMPARE(normalizer.getHistoryOfTop().size(), RhythmNormalizer::MaxKeptHistory);
    QCOMPARE(normalizer.getHistoryOfValues().size(), RhythmNormalizer::MaxKeptHistory);
    QCOMPARE(normalizer.getHistoryOfValues().last(), normalizer.getLastValue());

    normalizer.init();
    QVERIFY(normalizer.getHistoryOfLow().isEmpty());
}

void TestRhythmNormalizer::metaIndexDefaults()
{
    MetaIndex index;
    QCOMPARE(index.noDataSince, -1);
    QCOMPARE(index.noDataTimeoutMs, 1000);
    QVERIFY(index.channels.isEmpty());
    QVERIFY(index.history.isEmpty());
    QCOMPARE(index.normalizer.getHistorySize(), 1000);
    QCOMPARE(index.normalizer.getHistorySizeLow(), 1000);
    QCOMPARE(index.normalizer.getHistorySizeTop(), 10);
    QCOMPARE(index.normalizer.currentSample().result, -1.0f);

    // Copies carry the normaliser with its histories.
    index.normalizer.addValue(50, 10);
    index.channels = {0, 2};
    MetaIndex copy = index;
    QCOMPARE(copy.normalizer.currentSample().result, 49.0f);
    QCOMPARE(copy.normalizer.getHistoryOfLow().size(), 1);
    QCOMPARE(copy.channels, (QList<int> {0, 2}));
    MetaIndex moved = std::move(copy);
    QCOMPARE(moved.channels, (QList<int> {0, 2}));

    // The engine stamps the sample while no channel contributes.
    moved.normalizer.currentSampleRef().result = 0;
    QCOMPARE(moved.normalizer.currentSample().result, 0.0f);
}

QTEST_GUILESS_MAIN(TestRhythmNormalizer)
#include "tst_rhythmnormalizer.moc"
