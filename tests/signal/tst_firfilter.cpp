/*
 * Checks the FIR filter's weights against reference values loaded from fir.json, checks its output
 * as a convolution with those weights, and checks settings it cannot work with. Each reference row
 * is one JSON object that the data function passes whole to the test. The test builds a
 * Blackman-windowed filter from the row's type, order, fs, f1 and f2 and compares every weight
 * within 2e-6. The other tests push impulses and a test signal through Process and
 * InternalProcess. For the rejected settings, every output sample is expected to be exactly 0.
 */
#include "referencedata.h"
#include "signal/firfilter.h"

#include <QTest>

#include <cmath>

class TestFIRfilter : public QObject
{
    Q_OBJECT

private slots:
    void weightsMatchFirwin_data();
    void weightsMatchFirwin();
    void outputIsTheConvolutionWithTheWeights();
    void singleTapStaysFinite();
    void noTapsGiveZero_data();
    void noTapsGiveZero();
};

// Maps a reference row's type text to the filter enum. Any text other than lowpass, highpass or
// bandpass, including an empty one, falls through to BandStop.
static AbstractFilter::FilterTypeEnum typeFromText(const QString &text)
{
    if (text == QLatin1String("lowpass"))
        return AbstractFilter::LowPass;
    if (text == QLatin1String("highpass"))
        return AbstractFilter::HighPass;
    if (text == QLatin1String("bandpass"))
        return AbstractFilter::BandPass;
    return AbstractFilter::BandStop;
}

void TestFIRfilter::weightsMatchFirwin_data()
{
    QTest::addColumn<QJsonObject>("reference");
    // An empty object means the file could not be loaded. QVERIFY2 then fails the data function
    // instead of leaving the test with no rows.
    const QJsonObject data = ReferenceData::load(QStringLiteral("fir.json"));
    QVERIFY2(!data.isEmpty(), "fir.json missing");
    for (const QJsonValue &value : data.value(QStringLiteral("filters")).toArray()) {
        const QJsonObject r = value.toObject();
        // The row name is built from the reference parameters, so a failing tap points to its
        // filter, e.g. "bandpass order 20, 8-14 Hz, fs 250".
        QTest::newRow(qPrintable(QStringLiteral("%1 order %2, %3-%4 Hz, fs %5")
                                     .arg(r.value(QStringLiteral("type")).toString())
                                     .arg(r.value(QStringLiteral("order")).toInt())
                                     .arg(r.value(QStringLiteral("f1")).toDouble())
                                     .arg(r.value(QStringLiteral("f2")).toDouble())
                                     .arg(r.value(QStringLiteral("fs")).toDouble())))
            << r;
    }
}

void TestFIRfilter::weightsMatchFirwin()
{
    QFETCH(QJsonObject, reference);
    FIRfilter filter(typeFromText(reference.value(QStringLiteral("type")).toString()),
        FIRfilter::Blackman, reference.value(QStringLiteral("order")).toInt(),
        float(reference.value(QStringLiteral("fs")).toDouble()),
        float(reference.value(QStringLiteral("f1")).toDouble()),
        float(reference.value(QStringLiteral("f2")).toDouble()));
    // The reference holds one weight per tap, so its length must equal the filter's tap count
    // (order + 1).
    const QList<double> expected
        = ReferenceData::doubles(reference.value(QStringLiteral("weights")));
    const QList<float> weights = filter.weights();
    QCOMPARE(weights.size(), expected.size());
    // The absolute tolerance of 2e-6 absorbs the difference between the filter's float weights and
    // the double reference values.
    for (qsizetype i = 0; i < weights.size(); ++i)
        QVERIFY2(std::fabs(weights.at(i) - expected.at(i)) < 2e-6,
            qPrintable(QStringLiteral("tap %1: %2 instead of %3")
                           .arg(i)
                           .arg(weights.at(i))
                           .arg(expected.at(i))));
}

void TestFIRfilter::outputIsTheConvolutionWithTheWeights()
{
    // Order 20 gives 21 taps, so the centre tap is index 10. The cut-offs are normalised by fs to
    // 8/250 and 14/250, so the ideal centre value is 2 * 6/250 = 0.048.
    FIRfilter filter(AbstractFilter::BandPass, FIRfilter::Blackman, 20, 250, 8, 14);
    const QList<float> weights = filter.weights();
    QCOMPARE(weights.size(), 21);
    // Its taps are the ideal response before the window: the centre tap is 2 (nu2 - nu1).
    QCOMPARE(filter.taps().at(10), 2 * (14.0f / 250 - 8.0f / 250));

    // For a unit impulse at sample 0, the output is the weights themselves in reversed index
    // order. It falls to 0 from sample 21, once the impulse has left the 21-tap window.
    QList<float> impulse(30, 0.0f);
    impulse[0] = 1;
    filter.Process(&impulse);
    for (int i = 0; i < 21; ++i)
        QCOMPARE(impulse.at(i), weights.at(20 - i));
    for (int i = 21; i < 30; ++i)
        QCOMPARE(impulse.at(i), 0.0f);

    // After Reset the delay line holds only zeros, so a single input of 1 yields the weight at
    // index 20 alone.
    filter.Reset();
    QCOMPARE(filter.InternalProcess(1), weights.at(20));
}

void TestFIRfilter::singleTapStaysFinite()
{
    // The Blackman window divides by (taps - 1); with one tap that is 0/0 and every output
    // would be NaN. One tap keeps its ideal value.
    FIRfilter filter(AbstractFilter::LowPass, FIRfilter::Blackman, 0, 250, 25, 25);
    // Order 0 gives one tap. For a low-pass at 25 Hz with fs 250 its ideal value is 2 * 25/250 =
    // 0.2, so an input of 10 gives 10 * 0.2 = 2.
    QCOMPARE(filter.weights().size(), 1);
    QCOMPARE(filter.weights().at(0), 2 * 25.0f / 250);
    QCOMPARE(filter.InternalProcess(10), 2.0f);
}

void TestFIRfilter::noTapsGiveZero_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("order");
    QTest::addColumn<float>("fs");
    // Each row is a setting the filter rejects: odd order for band-stop, window number 3, a
    // negative order, fs 0, and type number 9. Type and window are stored as int so they can be
    // cast to values the enums do not name.
    QTest::newRow("band-stop of odd order") << int(AbstractFilter::BandStop) << 0 << 11 << 250.0f;
    QTest::newRow("unknown window") << int(AbstractFilter::LowPass) << 3 << 10 << 250.0f;
    QTest::newRow("negative order") << int(AbstractFilter::LowPass) << 0 << -2 << 250.0f;
    QTest::newRow("sampling rate 0") << int(AbstractFilter::HighPass) << 0 << 10 << 0.0f;
    QTest::newRow("unknown type") << 9 << 0 << 10 << 250.0f;
}

void TestFIRfilter::noTapsGiveZero()
{
    QFETCH(int, type);
    QFETCH(int, window);
    QFETCH(int, order);
    QFETCH(float, fs);
    FIRfilter filter(
        AbstractFilter::FilterTypeEnum(type), FIRfilter::WindowTypeEnum(window), order, fs, 10, 20);
    // Whatever testSignal(64) holds, every sample must come out exactly 0 for these settings.
    QList<float> data = ReferenceData::testSignal(64);
    filter.Process(&data);
    for (float v : std::as_const(data))
        QCOMPARE(v, 0.0f);
}

QTEST_GUILESS_MAIN(TestFIRfilter)
#include "tst_firfilter.moc"
