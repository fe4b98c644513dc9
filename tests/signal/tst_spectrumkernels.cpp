/*
 * Checks that each SpectrumKernels pass (sum, removeMeanAndTaper, magnitudes) gives the same bits
 * as loops that add in a fixed lane order, and that SpectrumAnalyzer's spectrum and band shares
 * match a spectrum built by hand from those loops and RealFft. Each test has a _data function that
 * fills a QTest table. The test then builds its input with makeValues from a seed derived from the
 * row, so every row is reproducible. It computes the reference once and compares it against every
 * instruction set that isasToTest returns. Baseline is always run, and Avx2 only when the
 * processor supports it.
 */
#include "signal/cortexcommon.h"
#include "signal/realfft.h"
#include "signal/spectrumanalyzer.h"
#include "signal/spectrumkernels.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using SpectrumKernels::Isa;

// The passes of a spectrum must give the same bits whichever version the processor runs, and
// the same bits as the plain additions in the order the analyser has always used: the spectra,
// band shares and everything derived from them are pinned to the bit.
class TestSpectrumKernels : public QObject
{
    Q_OBJECT

private slots:
    void sumKeepsItsOrder_data();
    void sumKeepsItsOrder();
    void removeMeanAndTaperIsElementwise_data();
    void removeMeanAndTaperIsElementwise();
    void magnitudesKeepTheirOrder_data();
    void magnitudesKeepTheirOrder();
    void analyserSpectrumIsBitIdentical_data();
    void analyserSpectrumIsBitIdentical();
};

namespace {

// Builds count values of the shape chosen by kind, with noise in [-0.5, 0.5) from a generator
// seeded with seed, so equal arguments always give equal values. A negative count gives an empty
// vector.
std::vector<float> makeValues(int count, int kind, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<float> values(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const double noise = random.generateDouble() - 0.5;
        switch (kind) {
        case 0: // EEG-like: two sines and noise
            values[size_t(i)] = float(20 * std::sin(0.3 * i) + 5 * std::sin(1.7 * i) + noise);
            break;
        case 1: // a large offset with small variations, where the order of additions shows
            values[size_t(i)] = float(1e4 + 1e-2 * noise);
            break;
        case 2: // values over many orders of magnitude
            // The exponent cycles from -6 to 6 as i runs through 13 steps: i = 0 scales the noise
            // by 1e-6 and i = 12 by 1e6, so small terms vanish when added to large ones and any
            // change in order shows in the bits.
            values[size_t(i)] = float(noise * std::pow(10.0, (i % 13) - 6));
            break;
        default: // constant
            values[size_t(i)] = -3.25f;
            break;
        }
    }
    return values;
}

// Compares representations rather than values, so 0.0 and -0.0 differ and two identical NaNs
// match, which == would not allow.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reference orders, written out one value at a time.
float referenceSum(const float *values, qsizetype count)
{
    // Element i + lane always feeds partial[lane]: blocks of 16 use all sixteen partials, and the
    // later blocks of 4 reuse partials 0 to 3. Example: count 23 puts 0 to 15 in the first loop,
    // 16 to 19 in the second, and leaves 20 to 22 for the tail.
    std::array<float, 16> partial {};
    qsizetype i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int lane = 0; lane < 16; ++lane)
            partial[size_t(lane)] += values[i + lane];
    }
    for (; i + 4 <= count; i += 4) {
        for (int lane = 0; lane < 4; ++lane)
            partial[size_t(lane)] += values[i + lane];
    }
    // Lanes of the four groups of four added pairwise: (a + b) + (c + d).
    std::array<float, 4> lanes {};
    // Partials 4 to 15 are folded onto lanes 0 to 3 here, so a count under 16 still goes through
    // this step with zeros in the upper partials.
    for (int lane = 0; lane < 4; ++lane) {
        lanes[size_t(lane)] = (partial[size_t(lane)] + partial[size_t(4 + lane)])
            + (partial[size_t(8 + lane)] + partial[size_t(12 + lane)]);
    }
    float total = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    // Trailing values (fewer than four) are added one at a time after the lanes are combined,
    // never into a partial.
    for (; i < count; ++i)
        total += values[i];
    return total;
}

// Fills amplitudes with sqrt(re*re + im*im) * scale for each bin, with the scale applied after the
// root, and returns their sum. The sum uses eight partials, then four, then the same final pairing
// as referenceSum. The vector is resized to count, so any earlier content is dropped.
float referenceMagnitudes(
    const std::complex<float> *bins, int count, float scale, std::vector<float> &amplitudes)
{
    amplitudes.assign(size_t(count), 0.0f);
    for (int k = 0; k < count; ++k) {
        const float re = bins[k].real();
        const float im = bins[k].imag();
        const float power = re * re + im * im;
        amplitudes[size_t(k)] = std::sqrt(power) * scale;
    }
    std::array<float, 8> partial {};
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        for (int lane = 0; lane < 8; ++lane)
            partial[size_t(lane)] += amplitudes[size_t(k + lane)];
    }
    for (; k + 4 <= count; k += 4) {
        for (int lane = 0; lane < 4; ++lane)
            partial[size_t(lane)] += amplitudes[size_t(k + lane)];
    }
    std::array<float, 4> lanes {};
    for (int lane = 0; lane < 4; ++lane)
        lanes[size_t(lane)] = partial[size_t(lane)] + partial[size_t(4 + lane)];
    float total = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (; k < count; ++k)
        total += amplitudes[size_t(k)];
    return total;
}

// Baseline comes first and is always tested. Avx2 is added only when supports() reports it, so on
// other processors each test compares the baseline alone.
QList<Isa> isasToTest()
{
    QList<Isa> isas {Isa::Baseline};
    if (SpectrumKernels::supports(Isa::Avx2))
        isas.append(Isa::Avx2);
    return isas;
}

const char *isaName(Isa isa)
{
    return isa == Isa::Avx2 ? "avx2" : "baseline";
}

// Counts sit below, on and above the block sizes 4 and 16, with larger ones that leave remainders.
// That gives 17 counts times 4 kinds, 68 rows, and count 0 checks the empty input.
void addSizeTable()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("kind");
    for (int count : {0, 1, 3, 4, 7, 15, 16, 17, 31, 33, 100, 250, 256, 513, 1000, 1024, 1031}) {
        for (int kind : {0, 1, 2, 3})
            QTest::addRow("%d values, kind %d", count, kind) << count << kind;
    }
}

} // namespace

void TestSpectrumKernels::sumKeepsItsOrder_data()
{
    addSizeTable();
}

void TestSpectrumKernels::sumKeepsItsOrder()
{
    QFETCH(int, count);
    QFETCH(int, kind);
    // The seed mixes count and kind so that rows of the same size get different noise.
    const std::vector<float> values = makeValues(count, kind, quint32(count + 7 * kind));
    const float expected = referenceSum(values.data(), count);
    for (Isa isa : isasToTest()) {
        const float got = SpectrumKernels::sum(isa, values.data(), count);
        QVERIFY2(sameBits(got, expected),
            qPrintable(QStringLiteral("%1: %2 instead of %3")
                           .arg(QLatin1String(isaName(isa)))
                           .arg(double(got), 0, 'g', 9)
                           .arg(double(expected), 0, 'g', 9)));
    }
}

void TestSpectrumKernels::removeMeanAndTaperIsElementwise_data()
{
    // Head and tail are the tapered samples at each end. The rows cover no taper, unequal ends,
    // ends that meet and cover the whole window (18 + 19 = 37), and a three-sample window.
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("head");
    QTest::addColumn<int>("tail");
    QTest::newRow("no taper") << 1024 << 0 << 0;
    QTest::newRow("10 % of 1024") << 1024 << 102 << 103;
    QTest::newRow("10 % of 250") << 250 << 25 << 25;
    QTest::newRow("whole window") << 37 << 18 << 19;
    QTest::newRow("short ends") << 21 << 3 << 4;
    QTest::newRow("three samples") << 3 << 1 << 1;
}

void TestSpectrumKernels::removeMeanAndTaperIsElementwise()
{
    QFETCH(int, length);
    QFETCH(int, head);
    QFETCH(int, tail);
    const std::vector<float> values = makeValues(length, 0, 11);
    // The taper holds the head factors first and the tail factors after them. Kind 2 spreads them
    // over many magnitudes so that a wrong index changes the result.
    const std::vector<float> taper = makeValues(head + tail, 2, 5);
    const float mean = 1.375f;
    std::vector<float> expected(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        float centred = values[size_t(i)] - mean;
        if (i < head)
            centred *= taper[size_t(i)];
        else if (i >= length - tail)
            centred *= taper[size_t(head + i - (length - tail))];
        expected[size_t(i)] = centred;
    }
    for (Isa isa : isasToTest()) {
        // One extra slot set to 99 sits past the window, so a write beyond length is caught by the
        // check below.
        std::vector<float> out(size_t(length) + 1, 99.0f);
        SpectrumKernels::removeMeanAndTaper(
            isa, values.data(), length, mean, taper.data(), head, tail, out.data());
        QVERIFY2(std::memcmp(out.data(), expected.data(), size_t(length) * sizeof(float)) == 0,
            isaName(isa));
        QCOMPARE(out.back(), 99.0f); // nothing written past the window
    }
}

void TestSpectrumKernels::magnitudesKeepTheirOrder_data()
{
    addSizeTable();
}

void TestSpectrumKernels::magnitudesKeepTheirOrder()
{
    QFETCH(int, count);
    QFETCH(int, kind);
    // Real and imaginary parts alternate in parts, so 2 * count values make count bins.
    const std::vector<float> parts = makeValues(2 * count, kind, quint32(3 * count + kind));
    std::vector<std::complex<float>> bins(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        bins[size_t(k)] = {parts[size_t(2 * k)], parts[size_t(2 * k + 1)]};
    const float scale = 2.0f / 1000.0f * 1.11f;
    std::vector<float> expected;
    const float expectedTotal = referenceMagnitudes(bins.data(), count, scale, expected);
    for (Isa isa : isasToTest()) {
        std::vector<float> amplitudes(size_t(count) + 1, 99.0f);
        const float total
            = SpectrumKernels::magnitudes(isa, bins.data(), count, scale, amplitudes.data());
        QVERIFY2(sameBits(total, expectedTotal), isaName(isa));
        // Each amplitude is compared by its bits, and the total is checked separately above.
        QVERIFY2(std::equal(expected.cbegin(), expected.cend(), amplitudes.cbegin(), sameBits),
            isaName(isa));
        QCOMPARE(amplitudes.back(), 99.0f);
    }
}

void TestSpectrumKernels::analyserSpectrumIsBitIdentical_data()
{
    // Three rates times three taper percents times three kinds give 27 rows, and percent 50 tapers
    // the whole window.
    QTest::addColumn<float>("rate");
    QTest::addColumn<float>("percent");
    QTest::addColumn<int>("kind");
    for (float rate : {250.0f, 1000.0f, 1024.0f}) {
        for (float percent : {0.0f, 10.0f, 50.0f}) {
            for (int kind : {0, 1, 2}) {
                QTest::addRow("%g Hz, %g %%, kind %d", double(rate), double(percent), kind)
                    << rate << percent << kind;
            }
        }
    }
}

// The analyser's spectrum and band shares against the passes written out one by one: the plain
// sums for the mean and the total, the taper and the window gain as the analyser defines them,
// the same transform.
void TestSpectrumKernels::analyserSpectrumIsBitIdentical()
{
    QFETCH(float, rate);
    QFETCH(float, percent);
    QFETCH(int, kind);
    SpectrumAnalyzer analyzer;
    for (const RhythmRef &band : CortexCommon::StandardRhythms())
        analyzer.addRhythm(band.name, band.low, band.high);
    analyzer.setDataFrequency(rate);
    analyzer.setSmoothingWindowPercent(percent);
    // The sample count comes from the analyser itself via windowSamples, so the reference works on
    // exactly the length the analyser uses for this rate.
    analyzer.setWindowSize(1);
    analyzer.setWindowStep(0.1f);
    const int length = analyzer.windowSamples();
    const std::vector<float> values = makeValues(length, kind, quint32(length + kind));
    const QList<float> window(values.cbegin(), values.cend());
    const QList<float> spectrum = analyzer.calculateSpectrum(window);

    // The mean uses the same reference order as the sum pass, so both sides subtract the same
    // float.
    const float mean = referenceSum(values.data(), length) / float(length);
    // The taper covers twice the percent of the window, capped at the whole window: a length of
    // 250 at 10 % gives 50 tapered samples, and at 50 % gives all 250.
    const int taperLength = int(float(length) * 2.0f * std::min(0.5f, percent / 100.0f));
    std::vector<float> taper;
    float taperSum = 0;
    for (int j = 0; j < taperLength; ++j) {
        // A raised cosine over taperLength points, starting at 0 for j = 0. It rises over the
        // first half, which tapers the head, and falls over the second half, which tapers the
        // tail.
        taper.push_back(float(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(j) / double(taperLength)))));
        taperSum += taper.back();
    }
    // Starts from 2 / length and divides by the window gain, the untapered count plus the taper's
    // sum over length. Example: length 250 with a 50-point taper summing to 25 multiplies by 250 /
    // 225.
    double scale = 2.0 / double(length);
    if (taperLength > 0)
        scale *= double(length) / double(float(length - taperLength) + taperSum);
    RealFft transform(analyzer.fftLength());
    float *in = transform.input();
    // Clearing the whole input leaves zeros in the padding from length up to fftLength.
    std::fill(in, in + analyzer.fftLength(), 0.0f);
    // An odd taper gives its extra point to the tail: 25 tapered samples split as 12 at the head
    // and 13 at the tail.
    const int head = taperLength / 2;
    for (int i = 0; i < length; ++i) {
        float centred = values[size_t(i)] - mean;
        if (i < head)
            centred *= taper[size_t(i)];
        else if (i >= length - (taperLength - head))
            centred *= taper[size_t(i - (length - taperLength))];
        in[i] = centred;
    }
    transform.execute();
    std::vector<float> expected;
    // A real transform of fftLength points yields fftLength / 2 + 1 bins, from zero up to the
    // Nyquist bin.
    const float total = referenceMagnitudes(
        transform.output(), analyzer.fftLength() / 2 + 1, float(scale), expected);

    QCOMPARE(spectrum.size(), qsizetype(expected.size()));
    QVERIFY(
        std::memcmp(spectrum.constData(), expected.data(), expected.size() * sizeof(float)) == 0);
    const QMap<QString, float> rhythms = analyzer.getLastRhythms();
    QVERIFY(sameBits(rhythms.value(QStringLiteral("sum")), total));
    const QList<QPair<int, int>> bins = analyzer.rhythmBins();
    const auto bands = CortexCommon::StandardRhythms();
    for (qsizetype b = 0; b < bands.size(); ++b) {
        const auto [first, end] = bins.at(b);
        // A band's share is the reference sum of its bins in [first, end) times 100 over the
        // total. The bins list follows the order in which the standard rhythms were added.
        const float share = referenceSum(expected.data() + first, end - first) * 100 / total;
        QVERIFY2(sameBits(rhythms.value(bands.at(b).name), share), qPrintable(bands.at(b).name));
    }
}

QTEST_GUILESS_MAIN(TestSpectrumKernels)
#include "tst_spectrumkernels.moc"
