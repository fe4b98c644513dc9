/*
 * Checks the notch filter against stored reference responses, its coefficient formula, zero gain
 * at its centre, its refusal of singular designs, its independence from block size and reset, and
 * the lowest centre it accepts. ReferenceData loads the reference cases and turns a filter's
 * impulse response into a complex response at a chosen frequency. NotchProbe exposes the protected
 * Calculate to the tests. largestGain evaluates the band-stop transfer function straight from
 * bandStopCoefficients. Every test builds its own filters, so no state passes between tests.
 */
#include "referencedata.h"
#include "signal/notchfilter.h"

#include <QTest>

#include <cmath>
#include <complex>

// Gives the tests the coefficient formula, which the filter keeps to itself.
class NotchProbe : public NotchFilter
{
public:
    using NotchFilter::Calculate;
};

namespace {

// 0.5 dB: the most a notch may lift the signal away from its centre.
const double gainTolerance = std::pow(10.0, 0.5 / 20);

// The largest gain of the band-stop design (bandwidth 1 Hz) over 0 .. fs / 2.
double largestGain(float fs, float centre)
{
    double b[3], a[3];
    // A rejected design gives NaN. NaN fails the <= check in acceptedCentresNeverAmplify, and
    // lowestAcceptedCentre accepts it through std::isnan.
    if (!NotchFilter::bandStopCoefficients(fs, centre, 1, b, a))
        return NAN;
    double largest = 0;
    // Step i stands for the angle pi * i / steps, that is the frequency i * fs / (2 * steps); at
    // fs 10000 that is 0.125 Hz a step, with both 0 and fs / 2 included.
    const int steps = 40000;
    for (int i = 0; i <= steps; ++i) {
        // z1 is z^-1 on the unit circle. The denominator takes its leading term as 1, so a[0] is
        // never read.
        const std::complex<double> z1 = std::polar(1.0, -M_PI * i / steps); // e^-jw
        const std::complex<double> z2 = z1 * z1;
        largest = std::max(
            largest, std::abs((b[0] + b[1] * z1 + b[2] * z2) / (1.0 + a[1] * z1 + a[2] * z2)));
    }
    return largest;
}

} // namespace

class TestNotchFilter : public QObject
{
    Q_OBJECT

private slots:
    void responseMatchesReference_data();
    void responseMatchesReference();
    void coefficients();
    void notchesAtItsCentre_data();
    void notchesAtItsCentre();
    void singularDesignIsLeftOut_data();
    void singularDesignIsLeftOut();
    void blockSizeAndResetDoNotChangeOutput();
    void acceptedCentresNeverAmplify_data();
    void acceptedCentresNeverAmplify();
    void lowestAcceptedCentre_data();
    void lowestAcceptedCentre();
};

// Each object under "responses" becomes one row, named by its centre, bandwidth and fs. When
// notch.json is empty or missing, the data function fails before it adds any row.
void TestNotchFilter::responseMatchesReference_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonObject data = ReferenceData::load(QStringLiteral("notch.json"));
    QVERIFY2(!data.isEmpty(), "notch.json missing");
    for (const QJsonValue &value : data.value(QStringLiteral("responses")).toArray()) {
        const QJsonObject r = value.toObject();
        QTest::newRow(qPrintable(QStringLiteral("%1 Hz, bandwidth %2 Hz, fs %3")
                                     .arg(r.value(QStringLiteral("centre")).toDouble())
                                     .arg(r.value(QStringLiteral("bandwidth")).toDouble())
                                     .arg(r.value(QStringLiteral("fs")).toDouble())))
            << r;
    }
}

void TestNotchFilter::responseMatchesReference()
{
    QFETCH(QJsonObject, reference);
    const double fs = reference.value(QStringLiteral("fs")).toDouble();
    NotchFilter filter(float(fs), float(reference.value(QStringLiteral("centre")).toDouble()),
        float(reference.value(QStringLiteral("bandwidth")).toDouble()));
    QVERIFY(filter.isReady());
    // A finite impulse response of impulseLength samples stands in for the filter. responseAt
    // evaluates it at each reference frequency.
    const QList<float> impulse = ReferenceData::impulseResponse(
        filter, reference.value(QStringLiteral("impulseLength")).toInt());
    const QList<double> freqs
        = ReferenceData::doubles(reference.value(QStringLiteral("frequencies")));
    const QList<double> re = ReferenceData::doubles(reference.value(QStringLiteral("re")));
    const QList<double> im = ReferenceData::doubles(reference.value(QStringLiteral("im")));
    for (qsizetype i = 0; i < freqs.size(); ++i) {
        const std::complex<double> expected(re.at(i), im.at(i));
        const std::complex<double> actual = ReferenceData::responseAt(impulse, freqs.at(i), fs);
        // The bound is on the complex difference, so it checks phase as well as magnitude.
        QVERIFY2(std::abs(actual - expected) < 1e-5,
            qPrintable(QStringLiteral("at %1 Hz: |H| %2 instead of %3")
                           .arg(freqs.at(i))
                           .arg(std::abs(actual))
                           .arg(std::abs(expected))));
    }
}

void TestNotchFilter::coefficients()
{
    // 50 Hz at 250 Hz with 1 Hz bandwidth: R = 1 - 3/250 = 0.988.
    const double r = 0.988;
    const double c = std::cos(2 * std::numbers::pi * 50 / 250);
    // k makes the gain at 0 Hz exactly 1. At z = 1 the numerator is k * (2 - 2c) and the
    // denominator is 1 - 2rc + r^2. Here c = cos(0.4 pi), about 0.309, so k is about 1.3656 /
    // 1.382, roughly 0.988.
    const double k = (1 - 2 * r * c + r * r) / (2 - 2 * c);
    QList<float> b {0, 0, 0}, a {0, 0, 0};
    NotchProbe::Calculate(&b, &a, AbstractFilter::BandStop, 250, 50, 1);
    QCOMPARE(a, (QList<float> {1, float(-2 * r * c), float(r * r)}));
    QCOMPARE(b, (QList<float> {float(k), float(-2 * k * c), float(k)}));

    // Band-pass takes the same poles and subtracts the band-stop numerator from the denominator: 1
    // - k, -2rc + 2kc and r^2 - k. A bandwidth of -1 gives the same poles as +1.
    NotchProbe::Calculate(&b, &a, AbstractFilter::BandPass, 250, 50, -1); // |bandwidth|
    QCOMPARE(a, (QList<float> {1, float(-2 * r * c), float(r * r)}));
    QCOMPARE(b, (QList<float> {float(1 - k), float(2 * (k - r) * c), float(r * r - k)}));

    const QList<float> before = b;
    // Any type other than BandStop or BandPass leaves b as it was. Only b is checked here.
    NotchProbe::Calculate(&b, &a, AbstractFilter::LowPass, 250, 10, 1);
    QCOMPARE(b, before);
}

void TestNotchFilter::notchesAtItsCentre_data()
{
    QTest::addColumn<float>("fs");
    QTest::addColumn<float>("centre");
    QTest::addColumn<double>("notched");
    QTest::newRow("50 Hz at 250 Hz") << 250.0f << 50.0f << 50.0;
    QTest::newRow("60 Hz at 1000 Hz") << 1000.0f << 60.0f << 60.0;
    QTest::newRow("at half the sampling rate") << 250.0f << 125.0f << 125.0;
    // cos(2 pi * 300 / 250) equals cos(2 pi * 50 / 250), so the coefficients match those of the 50
    // Hz row. A centre of 125 Hz at 250 Hz puts c at -1.
    QTest::newRow("300 Hz at 250 Hz notches its alias 50 Hz") << 250.0f << 300.0f << 50.0;
}

void TestNotchFilter::notchesAtItsCentre()
{
    QFETCH(float, fs);
    QFETCH(float, centre);
    QFETCH(double, notched);
    NotchFilter filter(fs, centre, 1);
    QVERIFY(filter.isReady());
    const QList<float> impulse = ReferenceData::impulseResponse(filter, 20000);
    QVERIFY(std::abs(ReferenceData::responseAt(impulse, notched, fs)) < 1e-4);
    // The gain check uses whichever band edge lies farther from the notch. For 50 Hz at 250 Hz, 50
    // <= 62.5 picks 125 Hz. For 125 Hz at 250 Hz it picks 0 Hz.
    const double away = notched > fs / 4 ? 0.0 : fs / 2.0;
    QVERIFY(std::fabs(std::abs(ReferenceData::responseAt(impulse, away, fs)) - 1) < 1e-3);
}

void TestNotchFilter::singularDesignIsLeftOut_data()
{
    // At a multiple of the sampling rate the zero-scaling factor is 0/0, and a bandwidth above
    // two thirds of the rate puts the poles outside the unit circle: NaN or a growing output.
    QTest::addColumn<float>("fs");
    QTest::addColumn<float>("centre");
    QTest::addColumn<float>("bandwidth");
    QTest::newRow("centre 0 Hz") << 250.0f << 0.0f << 1.0f;
    QTest::newRow("centre at the sampling rate") << 250.0f << 250.0f << 1.0f;
    QTest::newRow("centre at twice the sampling rate") << 250.0f << 500.0f << 1.0f;
    QTest::newRow("bandwidth 200 Hz at 250 Hz") << 250.0f << 50.0f << 200.0f;
    // A zero, negative or non-finite rate, centre or bandwidth is refused as well, and isReady
    // then stays false.
    QTest::newRow("sampling rate 0") << 0.0f << 50.0f << 1.0f;
    QTest::newRow("negative sampling rate") << -250.0f << 50.0f << 1.0f;
    QTest::newRow("NaN centre") << 250.0f << float(NAN) << 1.0f;
    QTest::newRow("infinite bandwidth") << 250.0f << 50.0f << float(INFINITY);
}

void TestNotchFilter::singularDesignIsLeftOut()
{
    QFETCH(float, fs);
    QFETCH(float, centre);
    QFETCH(float, bandwidth);
    // A filter that is not ready passes samples through unchanged, both a whole block in Process
    // and a single sample in InternalProcess. Reset still has to be callable on it.
    NotchFilter filter(fs, centre, bandwidth);
    QVERIFY(!filter.isReady());
    const QList<float> input = ReferenceData::testSignal(5000);
    QList<float> output = input;
    filter.Process(&output);
    QCOMPARE(output, input);
    filter.Reset(); // nothing to reset, must not crash
    QCOMPARE(filter.InternalProcess(3.5f), 3.5f);
}

void TestNotchFilter::blockSizeAndResetDoNotChangeOutput()
{
    const QList<float> input = ReferenceData::testSignal(1000);
    NotchFilter whole(250, 50, 1);
    QList<float> expected = input;
    whole.Process(&expected);

    // State carries across Process calls, so every split must match one call over all 1000 samples
    // bit for bit. With blocks of 3 the last chunk holds 1 sample, since 1000 = 333 * 3 + 1.
    for (int block : {1, 3, 250}) {
        NotchFilter filter(250, 50, 1);
        QList<float> output;
        for (qsizetype start = 0; start < input.size(); start += block) {
            QList<float> chunk = input.mid(start, block);
            filter.Process(&chunk);
            output.append(chunk);
        }
        QVERIFY2(output == expected, qPrintable(QStringLiteral("block of %1").arg(block)));
    }

    // Reset must clear all state, otherwise replaying the same input would give different output.
    whole.Reset();
    QList<float> again = input;
    whole.Process(&again);
    QCOMPARE(again, expected);
}

void TestNotchFilter::acceptedCentresNeverAmplify_data()
{
    QTest::addColumn<float>("fs");
    QTest::addColumn<float>("centre");
    for (float fs : {100.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 10000.0f}) {
        for (float centre :
            {NotchFilter::LowestCentreHz, 2.5f, 5.0f, 25.0f, 50.0f, 60.0f, 100.0f}) {
            // Only centres below fs / 2 become rows. At fs 100 that leaves out 50, 60 and 100 Hz,
            // and at fs 125 it leaves out 100 Hz.
            if (centre < fs / 2)
                QTest::addRow("%g Hz at %g Hz", double(centre), double(fs)) << fs << centre;
        }
    }
}

void TestNotchFilter::acceptedCentresNeverAmplify()
{
    // A notch at 0.0001 Hz lifted a 10 Hz sine 2.45e7 times and clipped every recording: the
    // notch formula, taken far below its bandwidth, is no notch. Every accepted centre keeps the
    // gain within 0.5 dB of 1 over the whole band, and a 10 Hz sine keeps its amplitude.
    QFETCH(float, fs);
    QFETCH(float, centre);
    QVERIFY(NotchFilter::isAcceptedCentre(centre));
    // The gain is checked twice: once on the design over the whole band, and once on a real signal
    // through the filter.
    const double largest = largestGain(fs, centre);
    QVERIFY2(largest <= gainTolerance, qPrintable(QString::number(largest)));

    NotchFilter filter(fs, centre, 1);
    QVERIFY(filter.isReady());
    // The signal lasts 20 seconds, for example 5000 samples at 250 Hz. Only the second half is
    // searched for the peak, which leaves out the filter's start-up transient.
    const int samples = int(fs) * 20;
    QList<float> sine(samples);
    for (int i = 0; i < samples; ++i)
        sine[i] = float(100 * std::sin(2 * M_PI * 10 * i / fs));
    filter.Process(&sine);
    float peak = 0;
    for (int i = samples / 2; i < samples; ++i)
        peak = std::max(peak, std::fabs(sine[i]));
    QVERIFY2(peak <= 100 * gainTolerance, qPrintable(QString::number(double(peak))));
}

void TestNotchFilter::lowestAcceptedCentre_data()
{
    QTest::addColumn<float>("centre");
    QTest::addColumn<bool>("accepted");
    // A centre of 0 is accepted, although NotchFilter(fs, 0, 1) is not ready. The row name reads
    // it as no notch.
    QTest::newRow("0: no notch") << 0.0f << true;
    QTest::newRow("the lowest") << NotchFilter::LowestCentreHz << true;
    QTest::newRow("50 Hz") << 50.0f << true;
    QTest::newRow("a tenth below the lowest") << NotchFilter::LowestCentreHz - 0.1f << false;
    QTest::newRow("1 Hz") << 1.0f << false;
    QTest::newRow("0.0001 Hz") << 0.0001f << false;
    QTest::newRow("negative") << -1.0f << false;
    QTest::newRow("NaN") << float(NAN) << false;
    QTest::newRow("infinite") << float(INFINITY) << false;
}

void TestNotchFilter::lowestAcceptedCentre()
{
    // The lowest centre comes from the design: a tenth of a Hz below it the gain rises above
    // 0.5 dB at every rate.
    QFETCH(float, centre);
    QFETCH(bool, accepted);
    QCOMPARE(NotchFilter::isAcceptedCentre(centre), accepted);
    // Each rejected finite positive centre must be either singular or above 0.5 dB at every rate
    // listed. This shows the rejection is needed at these rates.
    if (!accepted && centre > 0 && std::isfinite(centre)) {
        // (Far enough below, a high rate makes the design singular: it is then left out.)
        for (float fs : {100.0f, 250.0f, 1000.0f, 10000.0f}) {
            const double gain = largestGain(fs, centre);
            QVERIFY2(
                std::isnan(gain) || gain > gainTolerance, qPrintable(QString::number(double(fs))));
        }
    }
}

QTEST_GUILESS_MAIN(TestNotchFilter)
#include "tst_notchfilter.moc"
