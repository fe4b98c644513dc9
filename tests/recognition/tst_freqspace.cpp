/*
 * Checks the freqspace routines against hand-worked values and a numpy reference fixture. It
 * covers the FFT on tiny inputs, the Hann-windowed amplitude spectrum and its frequency axis, and
 * the frequency axis on its own. It also checks the taper, which amplitudeSpectrum applies in
 * place to the sample list it is given. The caller owns the in/out complex lists, which serve as
 * scratch buffers for the transform.
 */
#include "recognition/freqspace.h"
#include "recognitionfixtures.h"

#include <QTest>

#include <cmath>
#include <numbers>

using Complex = std::complex<float>;

class tst_freqspace : public QObject
{
    Q_OBJECT
private slots:
    void fft_data();
    void fft();
    void amplitudeSpectrumMatchesNumpy_data();
    void amplitudeSpectrumMatchesNumpy();
    void taper_data();
    void taper();
    void frequencyAxis();
};

void tst_freqspace::fft_data()
{
    QTest::addColumn<QList<Complex>>("input");
    QTest::addColumn<QList<Complex>>("output");
    // An impulse at 0 has a flat spectrum; an impulse at 1 gives e^(-2πik/4), i.e. 1, -i, -1, i;
    // two points give their sum 3 + 5 = 8 and difference 3 - 5 = -2.
    QTest::newRow("impulse at 0") << QList<Complex> {1, 0, 0, 0} << QList<Complex> {1, 1, 1, 1};
    QTest::newRow("impulse at 1") << QList<Complex> {0, 1, 0, 0}
                                  << QList<Complex> {1, {0, -1}, -1, {0, 1}};
    QTest::newRow("two points") << QList<Complex> {3, 5} << QList<Complex> {8, -2};
}

void tst_freqspace::fft()
{
    QFETCH(QList<Complex>, input);
    QFETCH(QList<Complex>, output);
    QList<Complex> out(input.size());
    // The output list must already be sized to the input, and the length is passed separately as
    // an int.
    freqspace::fft(int(input.size()), input, out);
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Each bin is checked by the magnitude of its complex error, so real and imaginary parts
        // both count.
        QVERIFY(std::abs(out[i] - output[i]) < 1e-6f);
    }
}

void tst_freqspace::amplitudeSpectrumMatchesNumpy_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonDocument document = Fixtures::document("fft.json");
    QVERIFY(document.isArray());
    for (const QJsonValue &c : document.array()) {
        const QJsonObject o = c.toObject();
        QTest::newRow(qPrintable(o.value("name").toString())) << o;
    }
}

void tst_freqspace::amplitudeSpectrumMatchesNumpy()
{
    QFETCH(QJsonObject, reference);
    QList<float> x = Fixtures::vector(reference.value("x"));
    QList<float> frequencies;
    QList<float> amplitudes;
    QList<Complex> in;
    QList<Complex> out;
    // Taper 0 leaves the samples unscaled and unweighted (see the "none" row of taper_data), so
    // only the Hann window shapes the spectrum compared with numpy.
    freqspace::amplitudeSpectrum(
        x, 0, reference.value("fs").toInt(), frequencies, amplitudes, in, out, freqspace::Hann);
    QVERIFY(Fixtures::maxDifference(frequencies, Fixtures::vector(reference.value("frequencies")))
        < 1e-4);
    const double difference
        = Fixtures::maxDifference(amplitudes, Fixtures::vector(reference.value("amplitudes")));
    QVERIFY2(difference < 1e-4, qPrintable(QString::number(difference)));
}

void tst_freqspace::taper_data()
{
    QTest::addColumn<float>("taper");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("edge");
    QTest::addColumn<float>("scale");
    // The expected scale is 1 + 2 × taper and the tapered length is 2 × 100 × taper, e.g. 0.1
    // gives 1.2 and 20 samples.
    QTest::newRow("10 % Hann") << 0.1f << int(freqspace::Hann) << 20 << 1.2f;
    QTest::newRow("10 % Hamming") << 0.1f << int(freqspace::Hamming) << 20 << 1.2f;
    // 0.7 is clamped to 0.5, so the edge spans all 100 samples and the scale is 1 + 2 × 0.5 = 2.
    QTest::newRow("70 % clamped to 50 %") << 0.7f << int(freqspace::Hann) << 100 << 2.0f;
    // Window id 7 is neither Hann nor Hamming, so no sample is weighted (edge 0), yet the 1.2
    // scale still applies.
    QTest::newRow("unknown window only scales") << 0.1f << 7 << 0 << 1.2f;
    QTest::newRow("none") << 0.0f << int(freqspace::Hann) << 0 << 1.0f;
}

void tst_freqspace::taper()
{
    QFETCH(float, taper);
    QFETCH(int, window);
    QFETCH(int, edge);
    QFETCH(float, scale);
    // 100 samples alternating +-1 (10 % tapers 2 * 100 * 0.1 = 20 samples, 10 at each end):
    // the mean is 0, so each sample shows its weight times scale.
    QList<float> x(100);
    for (int i = 0; i < 100; ++i)
        x[i] = i % 2 ? -1.0f : 1.0f;
    QList<float> frequencies;
    QList<float> amplitudes;
    QList<Complex> in;
    QList<Complex> out;
    freqspace::amplitudeSpectrum(x, taper, 100, frequencies, amplitudes, in, out, window);
    // 65 equals 128 / 2 + 1, the n / 2 + 1 count frequencyAxis gives for n = 256 below.
    QCOMPARE(frequencies.size(), 65);
    for (int j = 0; j < 100; ++j) {
        float weight = 1;
        const int fromEnd = 100 - j;
        // With edge 20, samples 0 to 9 use k = j and samples 90 to 99 (fromEnd 10 down to 1) use k
        // = 10 to 19; with edge 0 neither test can hold.
        if (j < edge / 2 || fromEnd <= edge - edge / 2) {
            const int k = j < edge / 2 ? j : edge - fromEnd;
            const double c = std::cos(2 * std::numbers::pi * k / edge);
            // Hann weight (1 - cos) / 2 starts at 0 for k = 0; Hamming 0.54 - 0.46 cos starts at
            // 0.08.
            weight = window == freqspace::Hann ? float((1 - c) * 0.5) : float(0.54 - 0.46 * c);
        }
        const float expected = (j % 2 ? -1.0f : 1.0f) * weight * scale;
        QVERIFY2(std::abs(x[j] - expected) < 1e-6f,
            qPrintable(QString("sample %1: %2, expected %3").arg(j).arg(x[j]).arg(expected)));
    }
}

void tst_freqspace::frequencyAxis()
{
    QList<float> axis;
    // 256 points at 125 Hz give 129 bins spaced 125 / 256 Hz, ending at the 62.5 Hz Nyquist
    // frequency.
    freqspace::frequencyAxis(256, 125, axis);
    QCOMPARE(axis.size(), 129);
    QCOMPARE(axis[1], 125.0f * 0.5f / 128);
    QCOMPARE(axis[128], 62.5f);
    // A single point yields only the 0 Hz bin, and the previous 129 entries are replaced rather
    // than kept.
    freqspace::frequencyAxis(1, 125, axis);
    QCOMPARE(axis, QList<float> {0});
}

QTEST_GUILESS_MAIN(tst_freqspace)
#include "tst_freqspace.moc"
