#include "recognition/resampler.h"
#include "recognitionfixtures.h"

#include <QTest>

#include <cmath>
#include <numbers>

class tst_Resampler : public QObject
{
    Q_OBJECT
private slots:
    void resample_data();
    void resample();
};

void tst_Resampler::resample_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<unsigned>("source");
    QTest::addColumn<int>("outputLength");
    QTest::newRow("equal rates") << 250 << 250u << 200;
    QTest::newRow("down to half") << 125 << 250u << 100;
    QTest::newRow("up to double") << 500 << 250u << 400;
    QTest::newRow("no source rate, unchanged") << 125 << 0u << 200;
    QTest::newRow("no target rate, unchanged") << 0 << 250u << 200;
}

void tst_Resampler::resample()
{
    QFETCH(int, target);
    QFETCH(unsigned, source);
    QFETCH(int, outputLength);
    // A slow sine that survives any of these rates.
    QList<float> x(200);
    for (int i = 0; i < 200; ++i)
        x[i] = float(std::sin(2 * std::numbers::pi * 5 * i / 250.0));
    const Resampler resampler(target);
    const FloatMatrix out = resampler.resample({x, x}, source, 10);
    QCOMPARE(out.size(), 2);
    QCOMPARE(out[1].size(), outputLength);
    if (source == 0 || target < 1) {
        QCOMPARE(out[0], x);
        return;
    }
    // Away from the ends (where the kernel runs out of input) the output follows the sine
    // at the new rate; with equal rates every tap but the centre falls on a zero of the sinc.
    const double tolerance = target == int(source) ? 1e-6 : 0.02;
    for (int j = 20; j < outputLength - 20; ++j) {
        const double expected = std::sin(2 * std::numbers::pi * 5 * j / double(target));
        QVERIFY2(std::abs(out[0][j] - expected) < tolerance, qPrintable(QString::number(j)));
    }
}

QTEST_GUILESS_MAIN(tst_Resampler)
#include "tst_resampler.moc"
