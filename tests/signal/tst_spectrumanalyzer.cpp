/*
 * Exercises SpectrumAnalyzer from its static helpers up to its streaming behaviour. makeAnalyzer
 * builds an analyser with a sampling rate, window, step, taper and, by default, the standard
 * bands, and sine makes test tones. Most cases feed samples with addDataSample. For each complete
 * window on the step grid, it emits spectrumRhythmsCalculated and then spectrumCalculated, and it
 * returns the newest spectrum. Results are checked against hand-computed amplitudes, a direct DFT,
 * the reference data in spectrum.json and fresh analysers given the same window. The buffer's size
 * is checked after large, small or re-entrant feeds.
 */
#include "referencedata.h"
#include "signal/cortexcommon.h"
#include "signal/spectrumanalyzer.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

class TestSpectrumAnalyzer : public QObject
{
    Q_OBJECT

private slots:
    void derivedValues();
    void staticHelpers_data();
    void staticHelpers();
    void standardBandsCoverTheirBins();
    void sineReadsItsAmplitude();
    void spectrumMatchesNumpy_data();
    void spectrumMatchesNumpy();
    void fftMatchesDirectTransform_data();
    void fftMatchesDirectTransform();
    void spectrumAgreesWithRecursiveFft();
    void twiddleFactors();
    void flatSignalGivesEmptyRhythms();
    void largeBlockYieldsEveryWindow();
    void bufferStaysBoundedWithLargeBlocks();
    void blockSizeDoesNotChangeSpectra();
    void stepLongerThanWindowSkipsSamples();
    void stepBelowOneSampleStillAdvances();
    void parameterChangeDiscardsSamples();
    void noWindowKeepsNoSamples();
    void receiverMayChangeTheAnalyser_data();
    void receiverMayChangeTheAnalyser();
    void wrongWindowLengthGivesEmptySpectrum();
    void rhythmsSignalComesFirst();
    void bandBeyondTheSpectrumReadsZero();
    void laterBandOfTheSameNameWins();
    void customRhythmShare();
    void bandFrequencies();
    void analysersOnSeveralThreads();
    void resultsHandedOutStayUnchanged();
    void bandMapFollowsEverySpectrum();
};

// Sets the rate before the window and step, and adds the bands before any data, so no setter runs
// after samples are buffered; a changed step empties the buffer, as parameterChangeDiscardsSamples
// shows. With standardBands false the band list stays empty, for tests that add their own.
static std::unique_ptr<SpectrumAnalyzer> makeAnalyzer(
    float fs, float window, float step, float percent, bool standardBands = true)
{
    auto analyzer = std::make_unique<SpectrumAnalyzer>();
    analyzer->setChannelName(QStringLiteral("Cz"));
    if (standardBands) {
        for (const RhythmRef &band : CortexCommon::StandardRhythms())
            analyzer->addRhythm(band.name, band.low, band.high);
    }
    analyzer->setDataFrequency(fs);
    analyzer->setSmoothingWindowPercent(percent);
    analyzer->setWindowSize(window);
    analyzer->setWindowStep(step);
    return analyzer;
}

// Computes each sample in double and narrows it to float. With length equal to fs and a
// whole-number frequency, the tone spans whole cycles: sine(256, 256, 16, 10) holds 16 cycles, so
// a 1 Hz bin grid catches it in one bin with no leakage.
static QList<float> sine(
    int length, double fs, double frequency, double amplitude, double offset = 0)
{
    QList<float> data(length);
    for (int i = 0; i < length; ++i)
        data[i] = float(offset + amplitude * std::sin(2 * std::numbers::pi * frequency * i / fs));
    return data;
}

void TestSpectrumAnalyzer::derivedValues()
{
    // 250 Hz with a 1 s window and a 0.1 s step gives 250 window samples and 25 step samples,
    // padded to the next power of two, 256. That makes 256 / 2 + 1 = 129 bins spaced 250 / 256 =
    // 0.9765625 Hz apart, the last at 128 × 0.9765625 = 125 Hz.
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    QCOMPARE(analyzer->channelName(), QStringLiteral("Cz"));
    QCOMPARE(analyzer->windowSamples(), 250);
    QCOMPARE(analyzer->stepSamples(), 25);
    QCOMPARE(analyzer->fftLength(), 256);
    QCOMPARE(analyzer->getFrequencies().size(), 129);
    QCOMPARE(analyzer->getFrequencyStep(), 0.9765625f);
    QCOMPARE(analyzer->getFrequencies().last(), 125.0f);

    analyzer->addDataSample(ReferenceData::testSignal(250));
    QCOMPARE(analyzer->windowGain(), 250.0 / 225.0); // 25 samples tapered at each end

    // Clamping of the parameters.
    analyzer->setWindowSize(0.01f);
    QCOMPARE(analyzer->getWindowSize(), 0.1f);
    analyzer->setWindowStep(0);
    QCOMPARE(analyzer->getWindowStep(), 0.01f);
    analyzer->setSmoothingWindowPercent(80);
    QCOMPARE(analyzer->getSmoothingWindowPercent(), 50.0f);
    analyzer->setSmoothingWindowPercent(-3);
    QCOMPARE(analyzer->getSmoothingWindowPercent(), 0.0f);
    // A negative sampling rate gives zero window samples and a zero bin spacing instead of
    // negative sizes.
    analyzer->setDataFrequency(-10);
    QCOMPARE(analyzer->windowSamples(), 0);
    QCOMPARE(analyzer->getFrequencyStep(), 0.0f);
}

// Each row pairs a window length in samples with the expected FFT length, the next power of two at
// or above it: 257 jumps to 512, while 1 stays 1 and 0 gives 0.
void TestSpectrumAnalyzer::staticHelpers_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("nfft");
    QTest::newRow("250 samples") << 250 << 256;
    QTest::newRow("256 samples") << 256 << 256;
    QTest::newRow("257 samples") << 257 << 512;
    QTest::newRow("1000 samples") << 1000 << 1024;
    QTest::newRow("one sample") << 1 << 1;
    QTest::newRow("no samples") << 0 << 0;
}

void TestSpectrumAnalyzer::staticHelpers()
{
    QFETCH(int, samples);
    QFETCH(int, nfft);
    // All helpers take 500 Hz. With nfft 256 there are 129 bins, 500 / 256 apart; an nfft of 0
    // gives no bins and a step of 0.
    QCOMPARE(SpectrumAnalyzer::CalcSpectrumNFFT(500, samples), nfft);
    const QList<float> freqs = SpectrumAnalyzer::CalcSpectrumFrequencies(500, samples);
    QCOMPARE(freqs.size(), nfft > 0 ? nfft / 2 + 1 : 0);
    const float step = SpectrumAnalyzer::CalcSpectrumFrequenciesStep(500, samples);
    QCOMPARE(step, nfft > 0 ? 500.0f / float(nfft) : 0.0f);
    QCOMPARE(SpectrumAnalyzer::CalcSpectrumFrequenciesStepFromNFFT(500, nfft), step);
    // Bin 0 is 0 Hz, so the second frequency equals the step.
    if (freqs.size() > 1)
        QCOMPARE(freqs.at(1), step);

    // The list starts with unrelated content, so the conversion is seen to replace it rather than
    // append to it.
    QList<std::complex<float>> complex {{7, 7}};
    // Three real samples padded to 8 become real parts with zero imaginary parts, and the tail is
    // zero.
    SpectrumAnalyzer::ConvertDataForFFt(8, {1, 2, 3}, &complex);
    QCOMPARE(complex.size(), 8);
    QCOMPARE(complex.at(0), std::complex<float>(1, 0));
    QCOMPARE(complex.at(2), std::complex<float>(3, 0));
    QCOMPARE(complex.at(7), std::complex<float>(0, 0));
    // An FFT length shorter than the data does not cut it: all 3 samples are kept.
    SpectrumAnalyzer::ConvertDataForFFt(2, {1, 2, 3}, &complex);
    QCOMPARE(complex.size(), 3);
}

void TestSpectrumAnalyzer::standardBandsCoverTheirBins()
{
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    const QList<QPair<int, int>> bins = analyzer->rhythmBins();
    QCOMPARE(bins.size(), 5);
    QCOMPARE(bins.at(0), qMakePair(9, 15)); // alpha: 8.79 Hz to 13.67 Hz
    // Bin 9 is 9 × 0.9765625 ≈ 8.79 Hz and bin 14 is 14 × 0.9765625 ≈ 13.67 Hz, so the pair's
    // second value, 15, is one past the last bin in the band.
    const QList<float> freqs = analyzer->getFrequencies();
    QVERIFY(std::fabs(freqs.at(9) - 8.79f) < 0.01f);
    QVERIFY(std::fabs(freqs.at(14) - 13.67f) < 0.01f);
}

void TestSpectrumAnalyzer::sineReadsItsAmplitude()
{
    // 256 Hz over a 256-sample window gives 1 Hz bins with no padding, and a taper of 0 leaves the
    // samples unweighted. The 16 Hz tone of amplitude 10 therefore reads exactly 10 in bin 16.
    auto analyzer = makeAnalyzer(256, 1, 0.1f, 0);
    const QList<float> spectrum = analyzer->addDataSample(sine(256, 256, 16, 10));
    QCOMPARE(spectrum.size(), 129);
    QVERIFY(std::fabs(spectrum.at(16) - 10) < 1e-4);
    // Whole cycles leave no leakage, so every other bin stays below 1e-4.
    for (int k = 0; k < spectrum.size(); ++k) {
        if (k != 16)
            QVERIFY2(spectrum.at(k) < 1e-4, qPrintable(QString::number(k)));
    }
    QCOMPARE(analyzer->getLastSpectrum(), spectrum);
    // Band values are percentages of the summed spectrum. The 16 Hz tone falls in beta, which
    // therefore holds 100, while the extra key "sum" holds the total amplitude, here 10.
    const QMap<QString, float> rhythms = analyzer->getLastRhythms();
    QVERIFY(std::fabs(rhythms.value(QStringLiteral("beta")) - 100) < 1e-2);
    QVERIFY(std::fabs(rhythms.value(QStringLiteral("sum")) - 10) < 1e-2);
}

void TestSpectrumAnalyzer::spectrumMatchesNumpy_data()
{
    // Each case in spectrum.json becomes one row, named after its sampling rate, window and taper
    // so a failing case can be found.
    QTest::addColumn<QJsonObject>("reference");
    const QJsonObject data = ReferenceData::load(QStringLiteral("spectrum.json"));
    QVERIFY2(!data.isEmpty(), "spectrum.json missing");
    for (const QJsonValue &value : data.value(QStringLiteral("cases")).toArray()) {
        const QJsonObject r = value.toObject();
        QTest::newRow(qPrintable(QStringLiteral("fs %1, window %2 s, taper %3 %")
                                     .arg(r.value(QStringLiteral("fs")).toDouble())
                                     .arg(r.value(QStringLiteral("window")).toDouble())
                                     .arg(r.value(QStringLiteral("percent")).toDouble())))
            << r;
    }
}

void TestSpectrumAnalyzer::spectrumMatchesNumpy()
{
    QFETCH(QJsonObject, reference);
    auto analyzer = makeAnalyzer(float(reference.value(QStringLiteral("fs")).toDouble()),
        float(reference.value(QStringLiteral("window")).toDouble()),
        float(reference.value(QStringLiteral("step")).toDouble()),
        float(reference.value(QStringLiteral("percent")).toDouble()));
    // The FFT length is checked first, so a padding mismatch shows up before any bin comparison.
    QCOMPARE(analyzer->fftLength(), reference.value(QStringLiteral("fftLength")).toInt());
    const QList<float> spectrum
        = analyzer->addDataSample(ReferenceData::floats(reference.value(QStringLiteral("signal"))));
    const QList<double> expected
        = ReferenceData::doubles(reference.value(QStringLiteral("spectrum")));
    QCOMPARE(spectrum.size(), expected.size());
    // The bin tolerance scales with the largest expected amplitude, 2e-6 of it plus 1e-6, because
    // single-precision rounding grows with the signal's size.
    const double peak = *std::max_element(expected.cbegin(), expected.cend());
    for (qsizetype k = 0; k < expected.size(); ++k)
        QVERIFY2(std::fabs(spectrum.at(k) - expected.at(k)) < 2e-6 * peak + 1e-6,
            qPrintable(QStringLiteral("bin %1: %2 instead of %3")
                           .arg(k)
                           .arg(spectrum.at(k))
                           .arg(expected.at(k))));

    const QJsonObject rhythms = reference.value(QStringLiteral("rhythms")).toObject();
    const QMap<QString, float> actual = analyzer->getLastRhythms();
    // The key sets must match in size. Each band share may then differ by 1e-4 relative, or by
    // 1e-4 absolute for shares below 1.
    QCOMPARE(actual.size(), rhythms.size());
    for (auto it = rhythms.constBegin(); it != rhythms.constEnd(); ++it)
        QVERIFY2(std::fabs(actual.value(it.key()) - it.value().toDouble())
                < 1e-4 * std::max(1.0, it.value().toDouble()),
            qPrintable(it.key()));
}

void TestSpectrumAnalyzer::fftMatchesDirectTransform_data()
{
    // Lengths are powers of two from 1 up to 1024, including the trivial lengths 1 and 2.
    QTest::addColumn<int>("n");
    for (int n : {1, 2, 4, 8, 64, 1024})
        QTest::newRow(qPrintable(QStringLiteral("length %1").arg(n))) << n;
}

void TestSpectrumAnalyzer::fftMatchesDirectTransform()
{
    QFETCH(int, n);
    // Seeding with n makes each row reproducible; both parts of every value lie in [-0.5, 0.5).
    QRandomGenerator random {quint32(n)};
    std::vector<std::complex<float>> input(static_cast<size_t>(n)), output(input.size());
    for (auto &v : input)
        v = {float(random.generateDouble() - 0.5), float(random.generateDouble() - 0.5)};
    std::vector<std::complex<float>> original = input;
    SpectrumAnalyzer::fft(n, input.data(), output.data());
    // Given a separate output buffer, fft must leave its input unwritten.
    QVERIFY(input == original);
    for (int k = 0; k < n; ++k) {
        // The reference is a direct DFT in double with the exponent e^(-2πijk/n), so the sign
        // convention is checked too. The tolerance grows with √n because float rounding
        // accumulates through the transform.
        std::complex<double> sum = 0;
        for (int j = 0; j < n; ++j)
            sum += std::complex<double>(original[size_t(j)])
                * std::polar(1.0, -2 * std::numbers::pi * double(k) * j / n);
        QVERIFY2(std::abs(std::complex<double>(output[size_t(k)]) - sum) < 1e-5 * std::sqrt(n),
            qPrintable(QString::number(k)));
    }
    // In place gives the same.
    SpectrumAnalyzer::fft(n, input.data(), input.data());
    // The comparison is exact: the in-place run must reproduce the out-of-place result bit for
    // bit.
    QVERIFY(input == output);
}

void TestSpectrumAnalyzer::spectrumAgreesWithRecursiveFft()
{
    // With no taper, calculateSpectrum's output can be rebuilt by hand. Remove the mean, pad the
    // 250 samples to 256, transform, and scale each magnitude by 2 / 250, which is the window
    // length rather than the FFT length.
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 0);
    const QList<float> window = ReferenceData::testSignal(250, 3);
    const QList<float> spectrum = analyzer->calculateSpectrum(window);

    float mean = 0;
    for (float v : window)
        mean += v;
    mean /= 250;
    QList<float> centred = window;
    for (float &v : centred)
        v -= mean;
    QList<std::complex<float>> complex;
    SpectrumAnalyzer::ConvertDataForFFt(256, centred, &complex);
    SpectrumAnalyzer::fft(256, complex.data(), complex.data());
    float peak = 0;
    for (float v : spectrum)
        peak = std::max(peak, v);
    // All 129 bins, 0 to 128, must agree within 1e-5 of the peak.
    for (int k = 0; k <= 128; ++k)
        QVERIFY(std::fabs(2 * std::abs(complex.at(k)) / 250 - spectrum.at(k)) < 1e-5f * peak);

    // Non-powers of two are refused.
    std::complex<float> data[3] = {{1, 0}, {2, 0}, {3, 0}}, out[3] = {};
    // out starts at zero, so a zero first value shows nothing was written; a transform of 1, 2, 3
    // would have put 6 there.
    SpectrumAnalyzer::fft(3, data, out);
    QCOMPARE(out[0], std::complex<float>(0, 0));
}

void TestSpectrumAnalyzer::twiddleFactors()
{
    // make_w gives the twiddle factor e^(-2πik/n). Any multiple of n, negative ones included, must
    // come out as exactly 1, not a value rounded near it.
    std::complex<float> w;
    for (int k : {0, 8, 16, -8}) {
        SpectrumAnalyzer::make_w(k, 8, w);
        QCOMPARE(w, std::complex<float>(1, 0));
    }
    // A quarter turn, k = 2 of n = 8, is -i; a half turn, k = 1 of n = 2, is -1.
    SpectrumAnalyzer::make_w(2, 8, w);
    QVERIFY(std::abs(w - std::complex<float>(0, -1)) < 1e-7f);
    SpectrumAnalyzer::make_w(1, 2, w);
    QVERIFY(std::abs(w - std::complex<float>(-1, 0)) < 1e-7f);
}

void TestSpectrumAnalyzer::flatSignalGivesEmptyRhythms()
{
    // A constant of 42 has only a mean, which the analyser removes, so every bin is 0. With a zero
    // total, the band map comes out empty and a custom band reads 0.
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    const QList<float> spectrum = analyzer->addDataSample(QList<float>(250, 42.0f));
    QCOMPARE(spectrum.size(), 129);
    for (float v : spectrum)
        QCOMPARE(v, 0.0f);
    QVERIFY(analyzer->getLastRhythms().isEmpty());
    QCOMPARE(analyzer->calculateCustomRhythm(8, 14), 0.0f);
}

void TestSpectrumAnalyzer::largeBlockYieldsEveryWindow()
{
    // One call used to compute one spectrum and keep the rest: 2.5 windows left 1.5 windows in
    // the buffer, and the spectra lagged further behind with every large block.
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    QSignalSpy spectra(analyzer.get(), &SpectrumAnalyzer::spectrumCalculated);
    QSignalSpy rhythms(analyzer.get(), &SpectrumAnalyzer::spectrumRhythmsCalculated);
    const QList<float> signal = ReferenceData::testSignal(625);
    const QList<float> returned = analyzer->addDataSample(signal);
    QCOMPARE(spectra.count(), 16); // windows starting at 0, 25, ..., 375
    QCOMPARE(rhythms.count(), 16);
    // The next window would start at 400 and need samples up to 649, so samples 400 to 624, 225 of
    // them, wait in the buffer.
    QCOMPARE(analyzer->bufferedSamples(), 225);
    // addDataSample returns the newest of the spectra it emitted.
    QCOMPARE(returned, spectra.last().at(0).value<QList<float>>());

    // The last window is the newest one on the step grid.
    auto single = makeAnalyzer(250, 1, 0.1f, 10);
    // A fresh analyser given exactly samples 375 to 624 must give the same spectrum bit for bit.
    QCOMPARE(single->calculateSpectrum(signal.mid(375, 250)), returned);
}

void TestSpectrumAnalyzer::bufferStaysBoundedWithLargeBlocks()
{
    // Blocks of 100 samples against a step of 25: the buffer used to grow by 75 per call.
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    // 200 blocks of 100 samples, each larger than the 25-sample step. After every call, less than
    // one window's worth may remain.
    const QList<float> signal = ReferenceData::testSignal(100 * 200);
    for (int i = 0; i < 200; ++i) {
        analyzer->addDataSample(signal.mid(i * 100, 100));
        QVERIFY(analyzer->bufferedSamples() < analyzer->windowSamples());
    }
}

void TestSpectrumAnalyzer::blockSizeDoesNotChangeSpectra()
{
    // 1000 samples hold windows starting at 0 to 750 in steps of 25, so 750 / 25 + 1 = 31 spectra.
    // Blocks of 1, 3 (leaving a final block of 1) and 250 must give exactly the spectra of one
    // 1000-sample block.
    const QList<float> signal = ReferenceData::testSignal(1000, 5);
    QList<QList<float>> reference;
    for (int block : {1000, 1, 3, 250}) {
        auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
        QSignalSpy spy(analyzer.get(), &SpectrumAnalyzer::spectrumCalculated);
        for (qsizetype start = 0; start < signal.size(); start += block)
            analyzer->addDataSample(signal.mid(start, block));
        QList<QList<float>> spectra;
        for (const QList<QVariant> &arguments : std::as_const(spy))
            spectra.append(arguments.at(0).value<QList<float>>());
        QCOMPARE(spectra.size(), 31);
        // The first block size sets the reference list.
        if (reference.isEmpty())
            reference = spectra;
        else
            QVERIFY2(spectra == reference, qPrintable(QStringLiteral("block of %1").arg(block)));
    }
}

void TestSpectrumAnalyzer::stepLongerThanWindowSkipsSamples()
{
    // Window 125 samples, step 250: windows start at 0, 250 and 500 whatever the block size.
    const QList<float> signal = ReferenceData::testSignal(700, 9);
    auto analyzer = makeAnalyzer(250, 0.5f, 1, 10);
    QSignalSpy spy(analyzer.get(), &SpectrumAnalyzer::spectrumCalculated);
    // Blocks of 100 do not line up with the 250-sample step, so the skip has to span calls. The
    // window at 500 ends at sample 624, and one at 750 would run past the 700 samples.
    for (qsizetype start = 0; start < signal.size(); start += 100)
        analyzer->addDataSample(signal.mid(start, 100));
    QCOMPARE(spy.count(), 3);
    // A second analyser with the same settings computes each expected window directly.
    auto single = makeAnalyzer(250, 0.5f, 1, 10);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(spy.at(i).at(0).value<QList<float>>(),
            single->calculateSpectrum(signal.mid(250 * i, 125)));
}

void TestSpectrumAnalyzer::stepBelowOneSampleStillAdvances()
{
    // At 20 Hz a step of 0.01 s is 0.2 samples, rounded to 0: the same window came back on
    // every call and the buffer grew without end.
    auto analyzer = makeAnalyzer(20, 1, 0.01f, 0);
    QCOMPARE(analyzer->stepSamples(), 0);
    QSignalSpy spy(analyzer.get(), &SpectrumAnalyzer::spectrumCalculated);
    // The rounded step is 0, yet each window still moves on by one sample. 40 samples give windows
    // starting at 0 to 20, which is 21 spectra, and samples 21 to 39, 19 of them, remain.
    analyzer->addDataSample(ReferenceData::testSignal(40));
    QCOMPARE(spy.count(), 21);
    QCOMPARE(analyzer->bufferedSamples(), 19);
}

void TestSpectrumAnalyzer::parameterChangeDiscardsSamples()
{
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    // 200 samples stay below the 250-sample window, so all of them are kept.
    analyzer->addDataSample(ReferenceData::testSignal(200));
    QCOMPARE(analyzer->bufferedSamples(), 200);
    // A new step drops the buffered samples. Afterwards 100 samples give nothing, and 150 more
    // complete the 250 needed for a spectrum.
    analyzer->setWindowStep(0.2f);
    QCOMPARE(analyzer->bufferedSamples(), 0);
    QVERIFY(analyzer->addDataSample(ReferenceData::testSignal(100)).isEmpty());
    QCOMPARE(analyzer->addDataSample(ReferenceData::testSignal(150)).size(), 129);
}

void TestSpectrumAnalyzer::noWindowKeepsNoSamples()
{
    SpectrumAnalyzer analyzer;
    // With no sampling rate the window is 0 samples, so even 5000 samples are dropped instead of
    // buffered.
    analyzer.setWindowSize(1); // no sampling rate yet
    QVERIFY(analyzer.addDataSample(ReferenceData::testSignal(5000)).isEmpty());
    QCOMPARE(analyzer.bufferedSamples(), 0);
}

void TestSpectrumAnalyzer::receiverMayChangeTheAnalyser_data()
{
    // One row re-enters addDataSample from the slot; the other changes the step, which empties the
    // buffer.
    QTest::addColumn<bool>("feed");
    QTest::newRow("receiver changes the step") << false;
    QTest::newRow("receiver feeds samples") << true;
}

void TestSpectrumAnalyzer::receiverMayChangeTheAnalyser()
{
    // A directly connected receiver that empties or consumes the buffer while a block is being
    // worked through left the loop dropping samples that were no longer there: the next
    // windows came out shifted, or samples were skipped.
    QFETCH(bool, feed);
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    int calls = 0;
    // A direct connection runs the lambda inside addDataSample. On the third spectrum the analyser
    // is changed while the 1000-sample block is still being worked through.
    connect(analyzer.get(), &SpectrumAnalyzer::spectrumCalculated, this,
        [&calls, feed, a = analyzer.get()](const QList<float> &) {
            if (++calls != 3)
                return;
            if (feed)
                a->addDataSample(ReferenceData::testSignal(300, 4));
            else
                a->setWindowStep(0.2f);
        });
    // Whatever happened mid-block, the call still returns a spectrum and leaves less than one
    // window buffered.
    const QList<float> spectrum = analyzer->addDataSample(ReferenceData::testSignal(1000));
    QCOMPARE(spectrum.size(), 129);
    QVERIFY(analyzer->bufferedSamples() < analyzer->windowSamples());
    if (!feed) {
        // The change restarted the window: the next 250 samples make the next spectrum.
        QCOMPARE(analyzer->bufferedSamples(), 0);
        // The expected result comes from a fresh analyser built with the new 0.2 s step.
        const QList<float> next = ReferenceData::testSignal(250, 8);
        auto fresh = makeAnalyzer(250, 1, 0.2f, 10);
        QCOMPARE(analyzer->addDataSample(next), fresh->calculateSpectrum(next));
    }
}

void TestSpectrumAnalyzer::wrongWindowLengthGivesEmptySpectrum()
{
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    // A valid window comes first, so a last spectrum exists.
    analyzer->addDataSample(ReferenceData::testSignal(250));
    QVERIFY(!analyzer->getLastSpectrum().isEmpty());
    // 249 samples do not match the 250-sample window. The result is empty, and the stored last
    // spectrum is cleared as well.
    QVERIFY(analyzer->calculateSpectrum(ReferenceData::testSignal(249)).isEmpty());
    QVERIFY(analyzer->getLastSpectrum().isEmpty());
}

void TestSpectrumAnalyzer::rhythmsSignalComesFirst()
{
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    QStringList order;
    connect(analyzer.get(), &SpectrumAnalyzer::spectrumRhythmsCalculated, this,
        [&order](const QMap<QString, float> &rhythms) {
            // Five standard bands plus the "sum" entry make six.
            QCOMPARE(rhythms.size(), 6);
            order << QStringLiteral("rhythms");
        });
    connect(analyzer.get(), &SpectrumAnalyzer::spectrumCalculated, this,
        [&order](const QList<float> &) { order << QStringLiteral("spectrum"); });
    // Both signals are delivered directly during this call, in the order that the list records.
    analyzer->addDataSample(ReferenceData::testSignal(250));
    QCOMPARE(order, (QStringList {QStringLiteral("rhythms"), QStringLiteral("spectrum")}));
}

void TestSpectrumAnalyzer::bandBeyondTheSpectrumReadsZero()
{
    // At 64 Hz the spectrum ends at 32 Hz: gamma (35 to 50 Hz) finds no bins.
    auto analyzer = makeAnalyzer(64, 1, 0.1f, 0);
    analyzer->addDataSample(sine(64, 64, 10, 5, 3));
    const QMap<QString, float> rhythms = analyzer->getLastRhythms();
    // The default of -1 shows that the gamma key is present with 0, not missing.
    QCOMPARE(rhythms.value(QStringLiteral("gamma"), -1), 0.0f);
    QVERIFY(rhythms.value(QStringLiteral("alpha")) > 90);
}

// Equal names share one entry of the map: the later band's share is entered, and "sum" stays
// the total even when a band has that name.
void TestSpectrumAnalyzer::laterBandOfTheSameNameWins()
{
    // No standard bands, so the four added here are the only ones.
    auto analyzer = makeAnalyzer(256, 1, 0.1f, 0, false);
    analyzer->addRhythm(QStringLiteral("alpha"), 8, 14);
    analyzer->addRhythm(QStringLiteral("sum"), 1, 2);
    analyzer->addRhythm(QStringLiteral("beta"), 14, 35);
    analyzer->addRhythm(QStringLiteral("alpha"), 20, 40);
    // Tones of amplitude 6 at 10 Hz and 2 at 30 Hz give a total of 8. The second alpha (20 to 40
    // Hz) holds 2 / 8 = 25 percent, as does beta (14 to 35 Hz), and "sum" holds 8 rather than the
    // 1 to 2 Hz band's share.
    QList<float> signal = sine(256, 256, 10, 6);
    const QList<float> other = sine(256, 256, 30, 2);
    for (int i = 0; i < 256; ++i)
        signal[i] += other[i];
    const QList<float> spectrum = analyzer->addDataSample(signal);
    const QMap<QString, float> rhythms = analyzer->getLastRhythms();
    // Keys come out sorted, each once.
    QCOMPARE(rhythms.keys(),
        (QStringList {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("sum")}));
    float total = 0;
    for (float value : spectrum)
        total += value;
    QVERIFY(std::fabs(rhythms.value(QStringLiteral("sum")) - total) < 1e-4f * total);
    QVERIFY(std::fabs(rhythms.value(QStringLiteral("alpha")) - 25) < 0.1f); // 20 to 40 Hz
    QVERIFY(std::fabs(rhythms.value(QStringLiteral("beta")) - 25) < 0.1f);
}

void TestSpectrumAnalyzer::customRhythmShare()
{
    // The same two tones as above, on a 1 Hz grid.
    auto analyzer = makeAnalyzer(256, 1, 0.1f, 0);
    QCOMPARE(analyzer->calculateCustomRhythm(8, 14), 0.0f); // no spectrum yet
    QList<float> signal = sine(256, 256, 10, 6);
    const QList<float> other = sine(256, 256, 30, 2);
    for (int i = 0; i < 256; ++i)
        signal[i] += other[i];
    analyzer->addDataSample(signal);
    // calculateCustomRhythm returns a fraction of the total, not a percentage: 6 / 8 = 0.75 for 8
    // to 14 Hz and 2 / 8 = 0.25 for 25 to 35 Hz.
    QVERIFY(std::fabs(analyzer->calculateCustomRhythm(8, 14) - 0.75f) < 1e-4f);
    QVERIFY(std::fabs(analyzer->calculateCustomRhythm(25, 35) - 0.25f) < 1e-4f);
    QVERIFY(std::fabs(analyzer->calculateCustomRhythm(0, 200)) < 1e-6f); // upper limit not reached
}

void TestSpectrumAnalyzer::bandFrequencies()
{
    auto analyzer = makeAnalyzer(256, 1, 0.1f, 0);
    // Without setOutputRhythmsValues, the per-bin values of each band are not kept, so the
    // frequency helpers have nothing to work on.
    analyzer->addDataSample(sine(256, 256, 10, 5));
    QCOMPARE(analyzer->calcMaximumDominantFrequency(QStringLiteral("alpha")), 0.0f); // not kept

    analyzer = makeAnalyzer(256, 1, 0.1f, 0);
    // Keeping the values lets the helpers work on the six alpha bins.
    analyzer->setOutputRhythmsValues(true);
    QList<float> signal = sine(256, 256, 10, 5);
    const QList<float> weaker = sine(256, 256, 12, 5.0 / 3);
    for (int i = 0; i < 256; ++i)
        signal[i] += weaker[i];
    analyzer->addDataSample(signal);
    QCOMPARE(analyzer->getLastRhythmsValues().value(QStringLiteral("alpha")).size(), 6);
    // The 10 Hz tone of amplitude 5 dominates. The weighted average is (10 × 5 + 12 × 5/3) / (5 +
    // 5/3) = 70 / 6.67 = 10.5 Hz.
    QCOMPARE(analyzer->calcMaximumDominantFrequency(QStringLiteral("alpha")), 10.0f);
    QVERIFY(
        std::fabs(analyzer->calcWeightedAverageFrequency(QStringLiteral("alpha")) - 10.5f) < 1e-3f);
    // Band names are matched exactly, case included, and an unknown name gives 0.
    QCOMPARE(analyzer->calcMaximumDominantFrequency(QStringLiteral("Alpha")), 0.0f);
    QCOMPARE(analyzer->calcWeightedAverageFrequency(QStringLiteral("kappa")), 0.0f);
    // A positive step counts neighbours within half a step: 11 Hz gathers 10 and 12 Hz.
    QCOMPARE(analyzer->calcMaximumDominantFrequency(QStringLiteral("alpha"), 2.0), 11.0f);
    // With step 2, the 11 Hz bin gathers 5 + 5/3 ≈ 6.67, more than the 5 that 10 Hz gathers from
    // 9, 10 and 11 Hz. A step of 0.5 only reaches 0.25 Hz away, so each bin stands alone and 10 Hz
    // wins.
    QCOMPARE(analyzer->calcMaximumDominantFrequency(QStringLiteral("alpha"), 0.5), 10.0f);
}

void TestSpectrumAnalyzer::analysersOnSeveralThreads()
{
    // Every node thread makes its own transforms; FFTW's planner must not be entered twice at
    // once. Each thread builds and drops analysers of several lengths and checks its spectra.
    const QList<float> signal = ReferenceData::testSignal(2000, 11);
    // The expected spectra come from this thread first: windows of 250, 500 and 1000 samples at
    // 500 Hz, padded to 256, 512 and 1024.
    QList<QList<float>> expected;
    for (float window : {0.5f, 1.0f, 2.0f})
        expected.append(makeAnalyzer(500, window, 0.1f, 10)->addDataSample(signal));
    std::atomic<int> good {0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread only reads signal and expected. It counts as good if all 60 of its spectra,
        // 20 rounds of three lengths, match exactly; after one mismatch, && stops any further
        // analysers from being built.
        threads.emplace_back(QThread::create([&] {
            bool same = true;
            for (int round = 0; round < 20; ++round) {
                int i = 0;
                for (float window : {0.5f, 1.0f, 2.0f})
                    same = same
                        && makeAnalyzer(500, window, 0.1f, 10)->addDataSample(signal)
                            == expected.at(i++);
            }
            if (same)
                ++good;
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(good.load(), 4);
}

void TestSpectrumAnalyzer::resultsHandedOutStayUnchanged()
{
    // The analyser reuses the storage of its last spectrum and band map when nobody holds them;
    // one that is still held must never be written.
    auto analyzer = makeAnalyzer(250, 1, 0.1f, 10);
    // The spectrum and band map are held here. The std copies keep their values apart from any
    // storage that Qt shares.
    const QList<float> spectrum = analyzer->addDataSample(ReferenceData::testSignal(250, 1));
    const QMap<QString, float> rhythms = analyzer->getLastRhythms();
    const std::vector<float> spectrumCopy(spectrum.cbegin(), spectrum.cend());
    const std::map<QString, float> rhythmsCopy = rhythms.toStdMap();
    // Each block of 25 samples completes one more window at the 25-sample step, so five new
    // spectra and band maps are made while the old ones are held.
    for (int i = 0; i < 5; ++i)
        analyzer->addDataSample(ReferenceData::testSignal(25, 100 + i));
    QVERIFY(analyzer->getLastSpectrum() != spectrum);
    QVERIFY(analyzer->getLastRhythms() != rhythms);
    QVERIFY(std::equal(spectrum.cbegin(), spectrum.cend(), spectrumCopy.cbegin()));
    QVERIFY(rhythms.toStdMap() == rhythmsCopy);
}

void TestSpectrumAnalyzer::bandMapFollowsEverySpectrum()
{
    // The band map nobody holds is rewritten in place; a flat window empties it, and a changed
    // band list changes its keys. Each time it must hold the shares of the newest spectrum.
    auto analyzer = makeAnalyzer(250, 1, 1, 10);
    const QList<float> flat(250, 4.0f);
    const QList<QList<float>> windows {ReferenceData::testSignal(250, 1),
        ReferenceData::testSignal(250, 2), flat, ReferenceData::testSignal(250, 3), flat, flat,
        ReferenceData::testSignal(250, 4), ReferenceData::testSignal(250, 5)};
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (i == 6)
            analyzer->addRhythm(QStringLiteral("mu"), 9, 11);
        const QList<float> spectrum = analyzer->addDataSample(windows.at(i));
        QCOMPARE(spectrum.size(), 129);
        // The expected map is computed afresh from the returned spectrum. The kept map must have
        // the same keys, values within 1e-4 relative, and be empty exactly when the window was
        // flat.
        const QMap<QString, float> expected = analyzer->calculateRhythms(spectrum);
        const QMap<QString, float> got = analyzer->getLastRhythms();
        QCOMPARE(got.keys(), expected.keys());
        QCOMPARE(got.isEmpty(), windows.at(i) == flat);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY(std::fabs(got.value(it.key()) - it.value()) <= 1e-4f * it.value());
    }
}

QTEST_GUILESS_MAIN(TestSpectrumAnalyzer)
#include "tst_spectrumanalyzer.moc"
