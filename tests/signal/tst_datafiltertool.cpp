/*
 * Checks DataFilterTool::process, whose arguments after the data are the rate, low-pass, high-pass
 * and notch frequencies. With every cut-off at zero it returns the input unchanged. With all three
 * set, it equals a notch, then a fourth-order low-pass, then a fourth-order high-pass run in that
 * order. Two calls on the same data give equal output, so no filter state carries over between
 * calls.
 */
#include "signal/butterworthfilter.h"
#include "signal/datafiltertool.h"
#include "signal/notchfilter.h"

#include <QTest>

#include <cmath>

class TestDataFilterTool : public QObject
{
    Q_OBJECT

private slots:
    void noFilterGivesACopy();
    void chainOrderNotchLowPassHighPass();
    void everyCallStartsFromRest();
};

namespace {

QList<float> sine(double frequency, double rate, int count, double amplitude = 100)
{
    QList<float> data(count);
    for (int i = 0; i < count; ++i)
        data[i] = float(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    return data;
}

// Amplitude of the frequency's component (the data hold whole periods of it).
double amplitudeAt(const QList<float> &data, double frequency, double rate)
{
    // Correlates the data with a cosine and a sine at the frequency. For a 100-amplitude sine over
    // whole periods, re is about 0 and im about 50·N, so 2·50·N/N gives 100.
    double re = 0, im = 0;
    for (int i = 0; i < data.size(); ++i) {
        re += data[i] * std::cos(2 * M_PI * frequency * i / rate);
        im += data[i] * std::sin(2 * M_PI * frequency * i / rate);
    }
    return 2 * std::hypot(re, im) / data.size();
}

} // namespace

void TestDataFilterTool::noFilterGivesACopy()
{
    const QList<float> data {1, -2, 3.5f};
    QCOMPARE(DataFilterTool::process(data, 250, 0, 0, 0), data);
}

void TestDataFilterTool::chainOrderNotchLowPassHighPass()
{
    QList<float> data = sine(50, 250, 1000);
    const QList<float> ten = sine(10, 250, 1000);
    for (int i = 0; i < data.size(); ++i)
        data[i] += ten[i] + 30;
    const QList<float> result = DataFilterTool::process(data, 250, 40, 1, 50);
    QList<float> expected = data;
    NotchFilter notch(250, 50, 1);
    ButterworthFilter lowPass(AbstractFilter::LowPass, 4, 250, 40, 0);
    ButterworthFilter highPass(AbstractFilter::HighPass, 4, 250, 0, 1);
    notch.Process(&expected);
    lowPass.Process(&expected);
    highPass.Process(&expected);
    QCOMPARE(result, expected);
    // After the settling time only the 10 Hz wave is left.
    const QList<float> tail = result.mid(500);
    QVERIFY(amplitudeAt(tail, 50, 250) < 5);
    QVERIFY(std::abs(amplitudeAt(tail, 10, 250) - 100) < 10);
}

void TestDataFilterTool::everyCallStartsFromRest()
{
    const QList<float> data = sine(5, 100, 300);
    QCOMPARE(DataFilterTool::process(data, 100, 20, 0.5f, 0),
        DataFilterTool::process(data, 100, 20, 0.5f, 0));
}

QTEST_GUILESS_MAIN(TestDataFilterTool)
#include "tst_datafiltertool.moc"
