/*
 * Checks the Butterworth filter against reference data loaded from butterworth.json, and against
 * properties that need no reference: gains, order handling, independence from block size, reset,
 * refusal of singular designs, high-order stability and band-pass composition. It also checks the
 * static design helpers Butter, design and FilterTransform. Most checks obtain a frequency
 * response by running the filter on an impulse through ReferenceData and evaluating that finite
 * response at chosen frequencies, so they test Process and not only the coefficients. Filter state
 * carries over between Process calls, so each run that must start from rest builds a new filter.
 */
#include "referencedata.h"
#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <QTest>

#include <cmath>
#include <numbers>

using Type = AbstractFilter::FilterTypeEnum;

class TestButterworthFilter : public QObject
{
    Q_OBJECT

private slots:
    void responseMatchesScipy_data();
    void responseMatchesScipy();
    void documentedGains_data();
    void documentedGains();
    void orderIsEvenAndLimited_data();
    void orderIsEvenAndLimited();
    void blockSizeDoesNotChangeOutput_data();
    void blockSizeDoesNotChangeOutput();
    void resetRestartsFromRest();
    void singularDesignIsLeftOut_data();
    void singularDesignIsLeftOut();
    void highOrderLowCutoffStaysFinite_data();
    void highOrderLowCutoffStaysFinite();
    void bandPassRunsHighPassThenLowPass();
    void engineChainMatchesSosfilt();
    void butterRoundsTheDesignToFloat();
    void frequencyTransformationMatchesDirectHighPass_data();
    void frequencyTransformationMatchesDirectHighPass();
};

// Any text other than "lowpass", including an empty string, maps to HighPass, so reference rows
// are expected to name only low- or high-pass designs.
static Type typeFromText(const QString &text)
{
    return text == QLatin1String("lowpass") ? AbstractFilter::LowPass : AbstractFilter::HighPass;
}

// The single cut-off is passed as both band edges, which is how these tests build every low- and
// high-pass filter.
static ButterworthFilter makeFilter(Type type, int order, float fs, float cutoff)
{
    return ButterworthFilter(type, order, fs, cutoff, cutoff);
}

// Each entry of the "responses" array becomes one row, named by type, order, cut-off and sampling
// rate so that a failing design can be identified.
void TestButterworthFilter::responseMatchesScipy_data()
{
    QTest::addColumn<QJsonObject>("reference");
    const QJsonObject data = ReferenceData::load(QStringLiteral("butterworth.json"));
    // A missing or empty file fails here instead of quietly producing zero rows.
    QVERIFY2(!data.isEmpty(), "butterworth.json missing");
    for (const QJsonValue &value : data.value(QStringLiteral("responses")).toArray()) {
        const QJsonObject r = value.toObject();
        const QString name = QStringLiteral("%1 %2 at %3 Hz, fs %4")
                                 .arg(r.value(QStringLiteral("type")).toString())
                                 .arg(r.value(QStringLiteral("order")).toInt())
                                 .arg(r.value(QStringLiteral("cutoff")).toDouble())
                                 .arg(r.value(QStringLiteral("fs")).toDouble());
        QTest::newRow(qPrintable(name)) << r;
    }
}

void TestButterworthFilter::responseMatchesScipy()
{
    QFETCH(QJsonObject, reference);
    const float fs = float(reference.value(QStringLiteral("fs")).toDouble());
    const float cutoff = float(reference.value(QStringLiteral("cutoff")).toDouble());
    ButterworthFilter filter(typeFromText(reference.value(QStringLiteral("type")).toString()),
        reference.value(QStringLiteral("order")).toInt(), fs, cutoff, cutoff);
    // The response is computed from a truncated impulse response, so the reference's impulseLength
    // must be long enough for the tail to fall below the 1e-5 tolerance.
    const QList<float> impulse = ReferenceData::impulseResponse(
        filter, reference.value(QStringLiteral("impulseLength")).toInt());

    const QList<double> freqs
        = ReferenceData::doubles(reference.value(QStringLiteral("frequencies")));
    const QList<double> re = ReferenceData::doubles(reference.value(QStringLiteral("re")));
    const QList<double> im = ReferenceData::doubles(reference.value(QStringLiteral("im")));
    // Only the real list is checked against the frequency count; the imaginary list is read at the
    // same indices.
    QCOMPARE(re.size(), freqs.size());
    for (qsizetype i = 0; i < freqs.size(); ++i) {
        const std::complex<double> expected(re.at(i), im.at(i));
        const std::complex<double> actual = ReferenceData::responseAt(impulse, freqs.at(i), fs);
        // The impulse response rounded to single precision against scipy's double precision.
        const double error = std::abs(actual - expected);
        QVERIFY2(error < 1e-5,
            qPrintable(QStringLiteral("at %1 Hz: expected (%2, %3), got (%4, %5)")
                           .arg(freqs.at(i))
                           .arg(expected.real())
                           .arg(expected.imag())
                           .arg(actual.real())
                           .arg(actual.imag())));
    }
}

// Order-4 designs at fs 250: unity gain deep in the pass band, 0.7071 at the cut-off itself, and
// the listed attenuation outside the band.
void TestButterworthFilter::documentedGains_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("cutoff");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("gain");
    QTest::newRow("lp 30 Hz at 0 Hz") << int(AbstractFilter::LowPass) << 30.0f << 0.0 << 1.0;
    QTest::newRow("lp 30 Hz at 30 Hz") << int(AbstractFilter::LowPass) << 30.0f << 30.0 << 0.7071;
    QTest::newRow("lp 30 Hz at 50 Hz") << int(AbstractFilter::LowPass) << 30.0f << 50.0 << 0.0879;
    QTest::newRow("hp 1 Hz at 1 Hz") << int(AbstractFilter::HighPass) << 1.0f << 1.0 << 0.7071;
    QTest::newRow("hp 1 Hz at 0.5 Hz") << int(AbstractFilter::HighPass) << 1.0f << 0.5 << 0.0624;
    QTest::newRow("hp 1 Hz at 125 Hz") << int(AbstractFilter::HighPass) << 1.0f << 125.0 << 1.0;
}

void TestButterworthFilter::documentedGains()
{
    QFETCH(int, type);
    QFETCH(float, cutoff);
    QFETCH(double, frequency);
    QFETCH(double, gain);
    ButterworthFilter filter = makeFilter(Type(type), 4, 250, cutoff);
    // 8000 samples is 32 s at 250 Hz, which gives the slowly decaying 1 Hz high-pass time to die
    // out before truncation matters at the 1e-3 tolerance.
    const QList<float> impulse = ReferenceData::impulseResponse(filter, 8000);
    // Only the magnitude is compared; phase is ignored.
    QVERIFY(std::fabs(std::abs(ReferenceData::responseAt(impulse, frequency, 250)) - gain) < 1e-3);
}

// Odd orders round up to the next even order and orders above 20 are clamped to 20, one
// second-order section per two orders. For example, 3 becomes 4, which is 2 sections, and 25
// becomes 20, which is 10 sections.
void TestButterworthFilter::orderIsEvenAndLimited_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("sameAs");
    QTest::addColumn<int>("sections");
    QTest::newRow("order 1 designs order 2") << 1 << 2 << 1;
    QTest::newRow("order 3 designs order 4") << 3 << 4 << 2;
    QTest::newRow("order 25 designs order 20") << 25 << 20 << 10;
    QTest::newRow("order 21 designs order 20") << 21 << 20 << 10;
}

void TestButterworthFilter::orderIsEvenAndLimited()
{
    QFETCH(int, order);
    QFETCH(int, sameAs);
    QFETCH(int, sections);
    const QList<float> input = ReferenceData::testSignal(600);
    for (Type type : {AbstractFilter::LowPass, AbstractFilter::HighPass}) {
        ButterworthFilter a(type, order, 250, 20, 20);
        ButterworthFilter b(type, sameAs, 250, 20, 20);
        // Only the total is checked, because for a single low- or high-pass design these tests do
        // not fix how the sections are split between the two stages.
        QCOMPARE(a.firstStageSections() + a.secondStageSections(), sections);
        QList<float> outA, outB;
        a.Process(&input, &outA, -1);
        b.Process(&input, &outB, -1);
        // QList<float> equality is exact, so the rounded design must match the explicit one bit
        // for bit.
        QCOMPARE(outA, outB);
    }
}

// The band-pass row is the only one whose two edges differ; the other rows repeat the cut-off.
void TestButterworthFilter::blockSizeDoesNotChangeOutput_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<float>("f1");
    QTest::addColumn<float>("f2");
    QTest::newRow("lp 4 at 30 Hz") << int(AbstractFilter::LowPass) << 4 << 30.0f << 30.0f;
    QTest::newRow("hp 4 at 1 Hz") << int(AbstractFilter::HighPass) << 4 << 1.0f << 1.0f;
    QTest::newRow("hp 20 at 10 Hz") << int(AbstractFilter::HighPass) << 20 << 10.0f << 10.0f;
    QTest::newRow("band-pass 8 to 14 Hz") << int(AbstractFilter::BandPass) << 4 << 8.0f << 14.0f;
}

// Three ways of feeding the same 1000 samples must give identical output: the whole list in place,
// one sample at a time through InternalProcess, and chunks through Process with an explicit count.
void TestButterworthFilter::blockSizeDoesNotChangeOutput()
{
    QFETCH(int, type);
    QFETCH(int, order);
    QFETCH(float, f1);
    QFETCH(float, f2);
    const QList<float> input = ReferenceData::testSignal(1000);

    ButterworthFilter whole(Type(type), order, 250, f1, f2);
    QList<float> expected = input;
    whole.Process(&expected);

    ButterworthFilter perSample(Type(type), order, 250, f1, f2);
    QList<float> sampleBySample;
    for (float x : input)
        sampleBySample.append(perSample.InternalProcess(x));
    QCOMPARE(sampleBySample, expected);

    // The block sizes 3 and 7 do not divide 1000, so the last chunk is shorter. With 7, for
    // example, 142 full chunks leave a final chunk of 6 samples.
    for (int block : {1, 3, 7, 250}) {
        // A new filter for each block size, so that no state leaks from the previous run.
        ButterworthFilter filter(Type(type), order, 250, f1, f2);
        QList<float> output;
        for (qsizetype start = 0; start < input.size(); start += block) {
            QList<float> chunk = input.mid(start, block);
            // The count is the chunk's own size rather than block, so the short final chunk is not
            // overrun.
            filter.Process(&chunk, int(chunk.size()));
            output.append(chunk);
        }
        QVERIFY2(output == expected, qPrintable(QStringLiteral("block of %1").arg(block)));
    }
}

// Reset must clear all delay state in both stages, so a second pass over the same input reproduces
// the first exactly. An order-6 band-pass exercises both stages.
void TestButterworthFilter::resetRestartsFromRest()
{
    const QList<float> input = ReferenceData::testSignal(400);
    ButterworthFilter filter(AbstractFilter::BandPass, 6, 250, 2, 40);
    QList<float> first = input;
    filter.Process(&first);
    filter.Reset();
    QList<float> second = input;
    filter.Process(&second);
    QCOMPARE(second, first);
}

void TestButterworthFilter::singularDesignIsLeftOut_data()
{
    // A design at cut-off 0 or at half the sampling rate divides 0 by 0 (low-pass gain) or
    // collapses every section (high-pass transform), and the first NaN poisons the state forever.
    QTest::addColumn<int>("type");
    // Rows with leftOut true must yield a design with no sections. The rows with leftOut false sit
    // close to the same limits, at just below fs/2 and at 0.01 Hz with fs 1000, and must still be
    // designed.
    QTest::addColumn<int>("order");
    QTest::addColumn<float>("fs");
    QTest::addColumn<float>("cutoff");
    QTest::addColumn<bool>("leftOut");
    const int lp = AbstractFilter::LowPass;
    const int hp = AbstractFilter::HighPass;
    QTest::newRow("lp at 0 Hz") << lp << 4 << 250.0f << 0.0f << true;
    QTest::newRow("hp at 0 Hz") << hp << 4 << 250.0f << 0.0f << true;
    QTest::newRow("lp at fs/2") << lp << 4 << 250.0f << 125.0f << true;
    QTest::newRow("hp at fs/2") << hp << 4 << 250.0f << 125.0f << true;
    QTest::newRow("lp 200 Hz at 250 Hz (clamped to fs/2)") << lp << 4 << 250.0f << 200.0f << true;
    QTest::newRow("hp 300 Hz at 250 Hz (clamped to fs/2)") << hp << 20 << 250.0f << 300.0f << true;
    QTest::newRow("negative cut-off") << lp << 4 << 250.0f << -5.0f << true;
    QTest::newRow("NaN cut-off") << hp << 4 << 250.0f << float(NAN) << true;
    QTest::newRow("sampling rate 0") << lp << 4 << 0.0f << 30.0f << true;
    QTest::newRow("negative sampling rate") << hp << 4 << -250.0f << 1.0f << true;
    // 1e-6 Hz at order 20 is refused while 0.01 Hz at order 4 is kept; together they bound the
    // low-frequency threshold from both sides without fixing where it lies.
    QTest::newRow("lp 1e-6 Hz at 1000 Hz") << lp << 20 << 1000.0f << 1e-6f << true;
    QTest::newRow("hp 1e-6 Hz at 1000 Hz") << hp << 20 << 1000.0f << 1e-6f << true;
    QTest::newRow("lp just below fs/2") << lp << 20 << 250.0f << 124.999f << false;
    QTest::newRow("hp just below fs/2") << hp << 20 << 250.0f << 124.99f << false;
    QTest::newRow("hp 0.01 Hz at 1000 Hz") << hp << 4 << 1000.0f << 0.01f << false;
}

void TestButterworthFilter::singularDesignIsLeftOut()
{
    QFETCH(int, type);
    QFETCH(int, order);
    QFETCH(float, fs);
    QFETCH(float, cutoff);
    QFETCH(bool, leftOut);
    ButterworthFilter filter = makeFilter(Type(type), order, fs, cutoff);
    // A refused design has no sections in either stage.
    const int sections = filter.firstStageSections() + filter.secondStageSections();
    QCOMPARE(sections == 0, leftOut);

    // 20000 samples with samples 100 to 149 set to 1e4, so that a stable but nearly marginal
    // design still gets a large transient.
    QList<float> input = ReferenceData::testSignal(20000);
    for (int i = 0; i < 50; ++i)
        input[100 + i] = 1e4f; // a step, to excite near-marginal poles
    QList<float> output = input;
    filter.Process(&output);
    // std::as_const keeps the range-for from detaching the list.
    for (float v : std::as_const(output))
        QVERIFY(std::isfinite(v));
    // A refused filter must pass its input through unchanged, compared exactly.
    if (leftOut)
        QCOMPARE(output, input);
}

void TestButterworthFilter::highOrderLowCutoffStaysFinite_data()
{
    QTest::addColumn<float>("fs");
    QTest::addColumn<float>("cutoff");
    QTest::newRow("order 20 lp at 2 Hz, fs 1000") << 1000.0f << 2.0f;
    QTest::newRow("order 20 lp at 1 Hz, fs 250") << 250.0f << 1.0f;
    QTest::newRow("order 20 lp at 10 Hz, fs 250") << 250.0f << 10.0f;
}

void TestButterworthFilter::highOrderLowCutoffStaysFinite()
{
    // With b0 moved out of every section into one common gain, each section amplifies by 1/b0:
    // at order 20 and a low cut-off the running value overflows to inf and the gain underflows.
    QFETCH(float, fs);
    QFETCH(float, cutoff);
    // Order 20 with cut-offs of 2 Hz at fs 1000 and 1 or 10 Hz at fs 250 puts the poles close to
    // the unit circle.
    ButterworthFilter filter(AbstractFilter::LowPass, 20, fs, cutoff, cutoff);
    // A low-pass keeps all ten sections in the first stage.
    QCOMPARE(filter.firstStageSections(), 10);
    // fs * 60 samples: 60000 at 1000 Hz and 15000 at 250 Hz.
    QList<float> data(int(fs * 60), 1000.0f); // a minute of a 1000 uV offset
    filter.Process(&data);
    for (float v : std::as_const(data))
        QVERIFY(std::isfinite(v));
    // After a minute of constant input, a low-pass with unity gain at 0 Hz must have settled to
    // within 10 of the 1000 offset.
    QVERIFY2(std::fabs(data.last() - 1000.0f) < 10.0f, qPrintable(QString::number(data.last())));
}

// A band-pass must equal a high-pass at the lower edge followed by a low-pass at the upper edge,
// each at the same order, bit for bit.
void TestButterworthFilter::bandPassRunsHighPassThenLowPass()
{
    const QList<float> input = ReferenceData::testSignal(800);
    ButterworthFilter band(AbstractFilter::BandPass, 4, 250, 8, 14);
    // The band-pass is required to report cascade mode 2.
    QCOMPARE(band.cascadeMode(), 2);
    ButterworthFilter high(AbstractFilter::HighPass, 4, 250, 8, 8);
    ButterworthFilter low(AbstractFilter::LowPass, 4, 250, 14, 14);
    QList<float> expected = input;
    high.Process(&expected);
    low.Process(&expected);
    QList<float> output = input;
    band.Process(&output);
    QCOMPARE(output, expected);
}

void TestButterworthFilter::engineChainMatchesSosfilt()
{
    // The engine's chain for one channel: high-pass 4, low-pass 4, two notches.
    const QJsonObject chain = ReferenceData::load(QStringLiteral("butterworth.json"))
                                  .value(QStringLiteral("chain"))
                                  .toObject();
    QVERIFY(!chain.isEmpty());
    // Sampling rate, cut-offs, notch centres and notch bandwidth all come from the reference
    // chain, so the test follows whatever the reference used.
    const float fs = float(chain.value(QStringLiteral("fs")).toDouble());
    const float bandwidth = float(chain.value(QStringLiteral("bandwidth")).toDouble());
    const float hp = float(chain.value(QStringLiteral("highpass")).toDouble());
    const float lp = float(chain.value(QStringLiteral("lowpass")).toDouble());
    ButterworthFilter high(AbstractFilter::HighPass, 4, fs, hp, hp);
    ButterworthFilter low(AbstractFilter::LowPass, 4, fs, lp, lp);
    NotchFilter notch1(fs, float(chain.value(QStringLiteral("notch1")).toDouble()), bandwidth);
    NotchFilter notch2(fs, float(chain.value(QStringLiteral("notch2")).toDouble()), bandwidth);

    QList<float> data = ReferenceData::floats(chain.value(QStringLiteral("input")));
    const QList<double> expected = ReferenceData::doubles(chain.value(QStringLiteral("output")));
    QCOMPARE(data.size(), expected.size());
    // Each filter works in place on the same list, in the order high-pass, low-pass, first notch,
    // second notch.
    for (AbstractFilter *filter :
        {static_cast<AbstractFilter *>(&high), static_cast<AbstractFilter *>(&low),
            static_cast<AbstractFilter *>(&notch1), static_cast<AbstractFilter *>(&notch2)})
        filter->Process(&data);

    // The check is the largest absolute deviation over all samples, not an average.
    double worst = 0;
    for (qsizetype i = 0; i < data.size(); ++i)
        worst = std::max(worst, std::fabs(double(data.at(i)) - expected.at(i)));
    // The input rides on a 300 uV offset; each filter hands on single-precision samples, so the
    // output may differ from scipy's double-precision run by a few float roundings of 300.
    QVERIFY2(worst < 1e-4, qPrintable(QStringLiteral("largest deviation %1 uV").arg(worst)));
}

// Butter returns float sections of six coefficients each, numerator then denominator, with the
// leading denominator coefficient fixed at 1.
void TestButterworthFilter::butterRoundsTheDesignToFloat()
{
    QList<QList<float>> sections;
    float gain = 0;
    // Order 3 is designed as order 4, hence two sections, and the overall gain comes back as 1.
    QVERIFY(ButterworthFilter::Butter(&sections, &gain, AbstractFilter::LowPass, 3, 30, 30, 250));
    QCOMPARE(gain, 1.0f);
    QCOMPARE(sections.size(), 2);
    for (const QList<float> &section : std::as_const(sections)) {
        QCOMPARE(section.size(), 6);
        QCOMPARE(section.at(3), 1.0f);
        // Unit gain at 0 Hz per section.
        const double dc = (double(section.at(0)) + section.at(1) + section.at(2))
            / (double(section.at(3)) + section.at(4) + section.at(5));
        QVERIFY(std::fabs(dc - 1) < 1e-5);
    }

    sections.clear();
    // A cut-off of 0 makes Butter return false, yet it still fills one pass-through section per
    // two orders, so a caller that ignores the result gets an identity filter.
    QVERIFY(!ButterworthFilter::Butter(&sections, &gain, AbstractFilter::HighPass, 4, 0, 0, 250));
    const QList<float> passThrough {1, 0, 0, 1, 0, 0};
    QCOMPARE(sections, (QList<QList<float>> {passThrough, passThrough}));

    sections.clear();
    // A band-pass with equal edges returns true but likewise gives pass-through sections.
    QVERIFY(ButterworthFilter::Butter(&sections, &gain, AbstractFilter::BandPass, 4, 5, 5, 250));
    QCOMPARE(sections, (QList<QList<float>> {passThrough, passThrough}));
}

void TestButterworthFilter::frequencyTransformationMatchesDirectHighPass_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("cutoff");
    QTest::newRow("order 4 at 1 Hz") << 4 << 1.0;
    QTest::newRow("order 8 at 30 Hz") << 8 << 30.0;
    QTest::newRow("order 2 at 62.5 Hz") << 2 << 62.5;
    QTest::newRow("order 20 at 100 Hz") << 20 << 100.0;
}

void TestButterworthFilter::frequencyTransformationMatchesDirectHighPass()
{
    // The low-pass prototype at fs - fc, transformed to a high-pass at fc, is the high-pass
    // designed directly.
    QFETCH(int, order);
    QFETCH(double, cutoff);
    // Builds the low-pass prototype at fs - fc by hand. For example, at 62.5 Hz, p = 187.5 / 250 =
    // 0.75 and omega = tan(0.75 pi) = -1.
    const double fs = 250;
    const int count = order / 2;
    const double p = (fs - cutoff) / fs;
    const double omega = std::tan(std::numbers::pi * p);
    double b[10][5] = {};
    double a[10][5] = {};
    // Each analogue pole s = x + iy is mapped by the bilinear form (1 + s) / (1 - s), giving (1 -
    // x^2 - y^2 + 2iy) / den. The denominator is then 1, -2 re, |z|^2.
    for (int j = 0; j < count; ++j) {
        const double theta = (2 * j + 1) * std::numbers::pi / (2 * order);
        const double x = -omega * std::cos(theta);
        const double y = omega * std::sin(theta);
        const double den = (1 - x) * (1 - x) + y * y;
        const double re = (1 - x * x - y * y) / den;
        const double im = 2 * y / den;
        a[j][0] = 1;
        a[j][1] = -2 * re;
        a[j][2] = re * re + im * im;
        // Setting k to a quarter of the denominator sum makes the numerator k(1 + z^-1)^2 sum to
        // 4k, which is the denominator sum, for unity gain at 0 Hz.
        const double k = (a[j][0] + a[j][1] + a[j][2]) / 4;
        b[j][0] = k;
        b[j][1] = 2 * k;
        b[j][2] = k;
    }
    // Both band edges are cutoff / fs, and the return value for this high-pass transform is
    // required to be 3.
    QCOMPARE(ButterworthFilter::FilterTransform(
                 count, p, cutoff / fs, cutoff / fs, AbstractFilter::HighPass, b, a),
        3);

    QList<QList<double>> direct;
    // design works in double, so the comparison can use 1e-9.
    QVERIFY(ButterworthFilter::design(&direct, AbstractFilter::HighPass, order, cutoff, fs));
    QCOMPARE(direct.size(), count);
    for (int j = 0; j < count; ++j) {
        const double transformed[6] = {b[j][0], b[j][1], b[j][2], a[j][0], a[j][1], a[j][2]};
        for (int i = 0; i < 6; ++i)
            QVERIFY2(std::fabs(transformed[i] - direct.at(j).at(i)) < 1e-9,
                qPrintable(QStringLiteral("section %1 coefficient %2: %3 vs %4")
                               .arg(j)
                               .arg(i)
                               .arg(transformed[i], 0, 'g', 12)
                               .arg(direct.at(j).at(i), 0, 'g', 12)));
    }

    // The list form gives the same.
    QList<QList<double>> bl {{0.2, 0.4, 0.2}}, al {{1, -0.3, 0.1}};
    // The arrays hold five coefficients per section, zero beyond the given three. The loop below
    // reads five entries of each list row as well, so the list form must leave each row at least
    // five long.
    double bt[1][5] = {{0.2, 0.4, 0.2}}, at[1][5] = {{1, -0.3, 0.1}};
    QCOMPARE(ButterworthFilter::FilterTransform(1, 0.3, 0.1, 0.1, AbstractFilter::HighPass, bl, al),
        ButterworthFilter::FilterTransform(1, 0.3, 0.1, 0.1, AbstractFilter::HighPass, bt, at));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(bl[0][i], bt[0][i]);
        QCOMPARE(al[0][i], at[0][i]);
    }
    // A type value outside the enum makes FilterTransform return -1.
    QCOMPARE(ButterworthFilter::FilterTransform(
                 1, 0.3, 0.1, 0.1, AbstractFilter::FilterTypeEnum(7), bt, at),
        -1);
}

QTEST_GUILESS_MAIN(TestButterworthFilter)
#include "tst_butterworthfilter.moc"
