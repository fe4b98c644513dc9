/*
 * Checks IIRFilter, which filters float samples through one of two forms. The first is a single
 * direct-form transfer function built from numerator and denominator lists. The second is a
 * cascade of six-value biquad sections followed by a gain. Each test builds a filter, runs
 * ReferenceData::testSignal through Process (a whole block in place) or InternalProcess (one
 * sample), and compares the result with a recursion computed here in double precision. The tests
 * also fix degenerate cases: unusable coefficients make the filter pass samples unchanged, and a
 * non-finite input is replaced by the previous finite sample before it reaches the state.
 */
#include "referencedata.h"
#include "signal/iirfilter.h"

#include <QTest>

#include <cmath>

class TestIIRFilter : public QObject
{
    Q_OBJECT

private slots:
    void directFilterTakesOverItsLists();
    void coefficientsAreNormalisedByA0();
    void generalDirectFormMatchesItsRecursion();
    void cascadeEqualsItsSectionsInTurn();
    void emptyCascadeAppliesTheGain();
    void unusableCoefficientsPassSamples_data();
    void unusableCoefficientsPassSamples();
    void nonFiniteInputDoesNotPoisonTheState_data();
    void nonFiniteInputDoesNotPoisonTheState();
};

void TestIIRFilter::directFilterTakesOverItsLists()
{
    // Both lists divide by a[0] = 2 to give b = {1, 0, 0} and a = {1, 0, 0}, so the filter is y[n]
    // = x[n] and the output must equal the input exactly.
    QList<float> b {2, 0, 0};
    QList<float> a {2, 0, 0};
    // The constructor takes over the contents of both lists and leaves them empty.
    IIRFilter filter(&b, &a);
    QVERIFY(b.isEmpty());
    QVERIFY(a.isEmpty());
    QCOMPARE(filter.name(), QStringLiteral("IIRFilter"));
    QCOMPARE(filter.impulseResponse(), AbstractFilter::IIR);
    const QList<float> input = ReferenceData::testSignal(100);
    QList<float> output = input;
    filter.Process(&output);
    QCOMPARE(output, input);

    // Double-precision lists are taken over the same way and still give a float-in, float-out
    // filter.
    QList<double> bd {2, 0, 0}, ad {2, 0, 0};
    IIRFilter doubles(&bd, &ad);
    QVERIFY(bd.isEmpty() && ad.isEmpty());
    QCOMPARE(doubles.InternalProcess(1.25f), 1.25f);
}

void TestIIRFilter::coefficientsAreNormalisedByA0()
{
    // Every coefficient of scaled is twice that of plain. Dividing by a[0] = 2 gives b = {1, 2, 1}
    // and a = {1, -0.5, 0.25}, stored as doubles.
    QList<float> b1 {2, 4, 2}, a1 {2, -1, 0.5f};
    QList<float> b2 {1, 2, 1}, a2 {1, -0.5f, 0.25f};
    IIRFilter scaled(&b1, &a1);
    IIRFilter plain(&b2, &a2);
    QCOMPARE(scaled.numerator(), (QList<double> {1, 2, 1}));
    QCOMPARE(scaled.denominator(), (QList<double> {1, -0.5, 0.25}));
    QList<float> x = ReferenceData::testSignal(300), y = x;
    scaled.Process(&x);
    plain.Process(&y);
    // The comparison is exact: after normalisation both filters must run the same arithmetic on
    // the same state.
    QCOMPARE(x, y);
}

void TestIIRFilter::generalDirectFormMatchesItsRecursion()
{
    // First order, two coefficients each: y[n] = x[n] + 0.5 x[n-1] + 0.3 y[n-1].
    QList<float> b {1, 0.5f}, a {1, -0.3f};
    IIRFilter filter(&b, &a);
    const QList<float> input = ReferenceData::testSignal(200);
    double x1 = 0, y1 = 0;
    for (float xf : input) {
        const double x = xf;
        // Coefficients are widened from float, as the filter holds them, so this double recursion
        // rounded to float must match the filter exactly. With a[1] = -0.3, the minus sign becomes
        // + 0.3 y[n-1].
        const double y = x + double(0.5f) * x1 - double(-0.3f) * y1;
        QCOMPARE(filter.InternalProcess(xf), float(y));
        x1 = x;
        y1 = y;
    }
    // Different lengths are padded with zeros.
    QList<float> shortB {1}, longA {1, -0.5f, 0.0f};
    // b is padded with zeros to the length of a, giving b = {1, 0, 0}. With y[n] = x[n] + 0.5
    // y[n-1], the inputs 1 then 0 give 1, then 0 + 0.5 * 1 = 0.5.
    IIRFilter padded(&shortB, &longA);
    QCOMPARE(padded.numerator(), (QList<double> {1, 0, 0}));
    QCOMPARE(padded.InternalProcess(1), 1.0f);
    QCOMPARE(padded.InternalProcess(0), 0.5f);
}

void TestIIRFilter::cascadeEqualsItsSectionsInTurn()
{
    // Each section is b0, b1, b2, a0, a1, a2. The reference below ignores a0, which is 1 in both
    // sections.
    const QList<QList<float>> sections {
        {0.2f, 0.4f, 0.2f, 1, -0.6f, 0.2f}, {0.5f, -1, 0.5f, 1, -1.2f, 0.5f}};
    IIRFilter cascade(&sections, 0.75f);
    QVERIFY(cascade.isCascade());
    QCOMPARE(cascade.sectionCount(), 2);
    // Unlike the direct-form constructor, the cascade constructor leaves its list in place.
    QCOMPARE(sections.size(), 2); // only read

    // The same biquads, one after the other, in double precision.
    const QList<float> input = ReferenceData::testSignal(500);
    QList<double> expected(input.begin(), input.end());
    for (const QList<float> &s : sections) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : expected) {
            const double y = double(s[0]) * v + double(s[1]) * x1 + double(s[2]) * x2
                - double(s[4]) * y1 - double(s[5]) * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    QList<float> output = input;
    cascade.Process(&output);
    for (qsizetype i = 0; i < input.size(); ++i) {
        // The gain 0.75 scales the output of the last section. The tolerance is 1e-6 relative to
        // the wanted sample, plus 1e-6 absolute near zero.
        const double want = expected.at(i) * 0.75;
        QVERIFY2(std::fabs(output.at(i) - want) <= 1e-6 * (1 + std::fabs(want)),
            qPrintable(
                QStringLiteral("sample %1: %2 instead of %3").arg(i).arg(output.at(i)).arg(want)));
    }
}

void TestIIRFilter::emptyCascadeAppliesTheGain()
{
    // With no sections only the gain is applied: 1.5 * 2 = 3, and the block {1, -2} becomes {2,
    // -4}.
    const QList<QList<float>> none;
    IIRFilter filter(&none, 2.0f);
    QCOMPARE(filter.InternalProcess(1.5f), 3.0f);
    QList<float> data {1, -2};
    filter.Process(&data);
    QCOMPARE(data, (QList<float> {2, -4}));
}

void TestIIRFilter::unusableCoefficientsPassSamples_data()
{
    // a[0] = 0 divides every coefficient by zero; the state would be NaN from the first sample.
    QTest::addColumn<QList<float>>("b");
    QTest::addColumn<QList<float>>("a");
    QTest::newRow("a0 zero") << QList<float> {1, 2, 1} << QList<float> {0, 1, 0.5f};
    QTest::newRow("NaN coefficient") << QList<float> {1, float(NAN), 1} << QList<float> {1, 0, 0};
    QTest::newRow("infinite a0") << QList<float> {1} << QList<float> {float(INFINITY)};
    QTest::newRow("no coefficients") << QList<float>() << QList<float>();
}

void TestIIRFilter::unusableCoefficientsPassSamples()
{
    QFETCH(QList<float>, b);
    QFETCH(QList<float>, a);
    IIRFilter filter(&b, &a);
    // All four rows, including the empty lists, must give a filter flagged as pass-through whose
    // output equals its input exactly.
    QVERIFY(filter.isPassThrough());
    const QList<float> input = ReferenceData::testSignal(50);
    QList<float> output = input;
    filter.Process(&output);
    QCOMPARE(output, input);
}

void TestIIRFilter::nonFiniteInputDoesNotPoisonTheState_data()
{
    QTest::addColumn<float>("bad");
    QTest::addColumn<bool>("blockwise");
    QTest::newRow("NaN, sample by sample") << float(NAN) << false;
    QTest::newRow("NaN, in a block") << float(NAN) << true;
    QTest::newRow("+inf, in a block") << float(INFINITY) << true;
    QTest::newRow("-inf, sample by sample") << -float(INFINITY) << false;
}

void TestIIRFilter::nonFiniteInputDoesNotPoisonTheState()
{
    // A NaN that enters the recursive state comes back in every later output (0 * NaN is NaN),
    // so one bad sample from a device would turn the rest of the recording into NaN.
    QFETCH(float, bad);
    QFETCH(bool, blockwise);
    const QList<QList<float>> sections {{0.02f, 0.04f, 0.02f, 1, -1.56f, 0.64f}};
    IIRFilter filter(&sections, 1.0f);
    // reference is fed the repaired signal, so the comparison shows that the filter makes the same
    // substitution itself.
    IIRFilter reference(&sections, 1.0f);

    QList<float> input = ReferenceData::testSignal(400);
    QList<float> repaired = input;
    input[123] = bad;
    repaired[123] = repaired[122]; // the last finite sample stands in

    QList<float> output = input;
    // Both paths are tried, so the substitution must happen in InternalProcess as well as in
    // Process.
    if (blockwise) {
        filter.Process(&output);
    } else {
        for (float &v : output)
            v = filter.InternalProcess(v);
    }
    QList<float> expected = repaired;
    reference.Process(&expected);
    QCOMPARE(output, expected);
}

QTEST_GUILESS_MAIN(TestIIRFilter)
#include "tst_iirfilter.moc"
