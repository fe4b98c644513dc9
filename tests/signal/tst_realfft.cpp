// RealFft's results do not depend on what else the process planned. FFTW keeps every plan it
// made (its wisdom) and an ESTIMATE request of a size planned before with FFTW_MEASURE takes the
// measured plan: another transform, other rounding, so spectra changed in their last bits as
// soon as anything in the process (a benchmark's reference, loaded wisdom) had measured.

#include "signal/realfft.h"
#include "signal/spectrumanalyzer.h"

#include <QTest>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<float> signalOf(int length)
{
    std::vector<float> values(size_t(length), 0.0f);
    for (int i = 0; i < length; ++i)
        values[size_t(i)] = float(20 * std::sin(0.3 * i) + 5 * std::sin(1.7 * i) + (i % 7) * 0.1);
    return values;
}

// The transform's output bytes for the signal of length values.
QByteArray transformed(int length)
{
    RealFft transform(length);
    const std::vector<float> values = signalOf(length);
    std::memcpy(transform.input(), values.data(), values.size() * sizeof(float));
    transform.execute();
    return QByteArray(reinterpret_cast<const char *>(transform.output()),
        qsizetype(length / 2 + 1) * qsizetype(sizeof(std::complex<float>)));
}

// One spectrum of the analyser (fs = length Hz, 1 s window, 10 % taper) as bytes.
QByteArray spectrumBytes(int length)
{
    SpectrumAnalyzer analyzer;
    analyzer.setDataFrequency(float(length));
    analyzer.setSmoothingWindowPercent(10);
    analyzer.setWindowSize(1);
    analyzer.setWindowStep(1);
    const std::vector<float> values = signalOf(length);
    const QList<float> spectrum
        = analyzer.calculateSpectrum(QList<float>(values.cbegin(), values.cend()));
    return QByteArray(reinterpret_cast<const char *>(spectrum.constData()),
        spectrum.size() * qsizetype(sizeof(float)));
}

// Plans and runs FFTW's own transform of length with flags, as other code in a process may.
void planElsewhere(int length, unsigned flags)
{
    float *in = fftwf_alloc_real(size_t(length));
    fftwf_complex *out = fftwf_alloc_complex(size_t(length / 2 + 1));
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, in, out, flags);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

// The stored wisdom's entries, sorted (FFTW exports them in the order of its table).
QList<QByteArray> wisdom()
{
    char *text = fftwf_export_wisdom_to_string();
    QList<QByteArray> lines = QByteArray(text ? text : "").split('\n');
    std::free(text);
    for (QByteArray &line : lines)
        line = line.trimmed();
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

class TestRealFft : public QObject
{
    Q_OBJECT

private slots:
    void resultsIgnoreWhatElseWasPlanned();
    void analysersOfOneLengthShareOnePlan();
};

void TestRealFft::resultsIgnoreWhatElseWasPlanned()
{
    // Several lengths: a measured plan may happen to be the estimated one for some of them.
    const QList<int> lengths {256, 512, 1024, 2048};
    QList<QByteArray> transforms, spectra;
    for (int length : lengths) {
        transforms.append(transformed(length));
        spectra.append(spectrumBytes(length));
    }

    for (int length : lengths)
        planElsewhere(length, FFTW_MEASURE);
    const QList<QByteArray> measured = wisdom();
    QVERIFY(measured.size() > 2);

    for (qsizetype i = 0; i < lengths.size(); ++i) {
        QVERIFY2(transformed(lengths.at(i)) == transforms.at(i),
            qPrintable(QStringLiteral("transform of %1").arg(lengths.at(i))));
        QVERIFY2(spectrumBytes(lengths.at(i)) == spectra.at(i),
            qPrintable(QStringLiteral("spectrum of %1").arg(lengths.at(i))));
    }
    // What the process planned is still there for whoever planned it.
    QCOMPARE(wisdom(), measured);
}

void TestRealFft::analysersOfOneLengthShareOnePlan()
{
    // Every analyser used to make its own plan with the wisdom put aside (milliseconds each):
    // the first spectra of 128 channels held one block for a quarter of a second. The analysers
    // of one length share one plan, and each gives the spectrum a lone analyser gives, also when
    // the process measured a plan of that length meanwhile.
    const int length = 1024;
    const QByteArray alone = spectrumBytes(length);
    const std::vector<float> values = signalOf(length);
    const QList<float> window(values.cbegin(), values.cend());
    const int before = RealFft::plansMade();
    std::vector<std::unique_ptr<SpectrumAnalyzer>> analyzers;
    for (int i = 0; i < 128; ++i) {
        if (i == 64)
            planElsewhere(length, FFTW_MEASURE);
        auto analyzer = std::make_unique<SpectrumAnalyzer>();
        analyzer->setDataFrequency(float(length));
        analyzer->setSmoothingWindowPercent(10);
        analyzer->setWindowSize(1);
        analyzer->setWindowStep(1);
        const QList<float> spectrum = analyzer->calculateSpectrum(window);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(spectrum.constData()),
                     spectrum.size() * qsizetype(sizeof(float))),
            alone);
        analyzers.push_back(std::move(analyzer));
    }
    QCOMPARE(RealFft::plansMade() - before, 1);
    // The shared plan goes with its last user; the next analyser plans again, alike.
    analyzers.clear();
    const int beforeAgain = RealFft::plansMade();
    QCOMPARE(spectrumBytes(length), alone);
    QCOMPARE(RealFft::plansMade() - beforeAgain, 1);
}

QTEST_GUILESS_MAIN(TestRealFft)
#include "tst_realfft.moc"
