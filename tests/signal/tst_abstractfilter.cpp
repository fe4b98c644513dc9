/*
 * Tests the block forms of AbstractFilter's Process through RunningSum, which keeps the base
 * class's per-sample loop, and checks the name and kind that four concrete filters report. The
 * pointer forms are run on separate, identical and overlapping arrays, and on null or non-positive
 * counts. The stride form is run on interleaved channels, and the list forms on targets shorter or
 * longer than the count. RunningSum carries state in m_sum, so each test that reuses one filter
 * calls Reset between runs.
 */
#include "signal/abstractfilter.h"
#include "signal/butterworthfilter.h"
#include "signal/firfilter.h"
#include "signal/iirfilter.h"
#include "signal/notchfilter.h"

#include <QTest>

#include <memory>

// A running sum: stateful, and it keeps the base class's sample-by-sample block loop.
class RunningSum : public AbstractFilter
{
public:
    RunningSum()
        : AbstractFilter(FIR, QStringLiteral("RunningSum"))
    { }
    void Reset() override { m_sum = 0; }
    // Adds x to the running total and returns the new total, so 1, 2, 3 gives 1, 3, 6. Each output
    // depends on every earlier input, which makes wrong order, skipped samples or a missed Reset
    // visible.
    float InternalProcess(float x) override { return m_sum += x; }

private:
    float m_sum = 0;
};

class TestAbstractFilter : public QObject
{
    Q_OBJECT

private slots:
    void pointerForms();
    void strideFiltersOneChannel();
    void listForms_data();
    void listForms();
    void inPlaceListForm();
    void kindsAndNames_data();
    void kindsAndNames();
};

void TestAbstractFilter::pointerForms()
{
    const float source[5] = {1, 2, 3, 4, 5};
    float target[5] = {};
    RunningSum filter;
    filter.Process(source, target, 5);
    QCOMPARE(QList<float>(target, target + 5), (QList<float> {1, 3, 6, 10, 15}));

    filter.Reset();
    float data[5] = {1, 2, 3, 4, 5};
    filter.Process(data, data, 5); // same array as source and target
    QCOMPARE(QList<float>(data, data + 5), (QList<float> {1, 3, 6, 10, 15}));

    filter.Reset();
    float shifted[6] = {1, 2, 3, 4, 5, 0};
    // Overlapping: each output becomes the next input, exactly as sample by sample.
    filter.Process(shifted, shifted + 1, 5);
    // Trace: shifted[0]=1 gives 1 in shifted[1]; that 1 is read next and gives 2; then 2 gives 4,
    // 4 gives 8 and 8 gives 16.
    QCOMPARE(QList<float>(shifted, shifted + 6), (QList<float> {1, 1, 2, 4, 8, 16}));

    // A null pointer and counts of 0 or -3 only have to return without crashing; nothing is
    // compared afterwards.
    filter.Process(static_cast<float *>(nullptr), 5);
    filter.Process(data, 0);
    filter.Process(data, -3);
}

void TestAbstractFilter::strideFiltersOneChannel()
{
    // Two interleaved channels; only the first is filtered.
    float data[8] = {1, 10, 2, 20, 3, 30, 4, 40};
    RunningSum filter;
    // Count 4 with stride 2 touches indices 0, 2, 4 and 6, giving 1, 3, 6, 10; the odd indices
    // keep 10, 20, 30, 40.
    filter.Process(data, 4, 2);
    QCOMPARE(QList<float>(data, data + 8), (QList<float> {1, 10, 3, 20, 6, 30, 10, 40}));
}

void TestAbstractFilter::listForms_data()
{
    QTest::addColumn<QList<float>>("target");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<float>>("expected");
    // Count -1 takes the whole source. A shorter target is grown to the count, a longer one keeps
    // its tail, and a count past the source's 4 samples stops at 4.
    QTest::newRow("count -1, empty target") << QList<float>() << -1 << QList<float> {1, 3, 6, 10};
    QTest::newRow("count 2, empty target") << QList<float>() << 2 << QList<float> {1, 3};
    QTest::newRow("count 2, longer target keeps its tail")
        << QList<float> {9, 9, 9, 9, 9} << 2 << QList<float> {1, 3, 9, 9, 9};
    QTest::newRow("target shorter than count grows")
        << QList<float> {9} << 3 << QList<float> {1, 3, 6};
    QTest::newRow("count beyond the source is cut")
        << QList<float>() << 10 << QList<float> {1, 3, 6, 10};
}

void TestAbstractFilter::listForms()
{
    QFETCH(QList<float>, target);
    QFETCH(int, count);
    QFETCH(QList<float>, expected);
    const QList<float> source {1, 2, 3, 4};
    RunningSum filter;
    filter.Process(&source, &target, count);
    QCOMPARE(target, expected);
}

void TestAbstractFilter::inPlaceListForm()
{
    QList<float> data {1, 2, 3, 4};
    RunningSum filter;
    // Only the first two samples change: 1 and 1+2=3; the last two stay 3 and 4.
    filter.Process(&data, 2);
    QCOMPARE(data, (QList<float> {1, 3, 3, 4}));
    filter.Reset();
    filter.Process(&data);
    // After Reset the whole list {1,3,3,4} gives 1, 4, 7, 11.
    QCOMPARE(data, (QList<float> {1, 4, 7, 11}));
    filter.Process(static_cast<QList<float> *>(nullptr));

    // A list shared with a copy is detached, the copy keeps its values.
    QList<float> copy = data;
    // Count -1 writes every sample, but the copy made just before still reads 1, 4, 7, 11.
    filter.Process(&data, -1);
    QCOMPARE(copy, (QList<float> {1, 4, 7, 11}));
}

void TestAbstractFilter::kindsAndNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("Butterworth") << QStringLiteral("ButterworthFilter") << int(AbstractFilter::IIR);
    QTest::newRow("notch") << QStringLiteral("NotchFilter") << int(AbstractFilter::IIR);
    QTest::newRow("IIR") << QStringLiteral("IIRFilter") << int(AbstractFilter::IIR);
    QTest::newRow("FIR") << QStringLiteral("FIRFilter") << int(AbstractFilter::FIR);
}

void TestAbstractFilter::kindsAndNames()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    std::unique_ptr<AbstractFilter> filter;
    // The parameters only have to build a valid object; the row checks that name() equals the
    // class name and impulseResponse() the IIR or FIR kind.
    if (name == QLatin1String("ButterworthFilter"))
        filter = std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, 250, 30, 30);
    else if (name == QLatin1String("NotchFilter"))
        filter = std::make_unique<NotchFilter>(250, 50, 1);
    else if (name == QLatin1String("IIRFilter"))
        filter
            = std::make_unique<IIRFilter>(static_cast<const QList<QList<float>> *>(nullptr), 1.0f);
    else
        filter = std::make_unique<FIRfilter>(
            AbstractFilter::LowPass, FIRfilter::Blackman, 10, 250, 30, 30);
    QCOMPARE(filter->name(), name);
    QCOMPARE(int(filter->impulseResponse()), kind);
}

QTEST_GUILESS_MAIN(TestAbstractFilter)
#include "tst_abstractfilter.moc"
