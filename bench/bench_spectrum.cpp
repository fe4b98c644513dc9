// One spectrum of a 1024-sample window (1024 Hz, 1 s, 10 % taper, the five standard bands) as
// the analyser computes it, against FFTW's single-precision real-to-complex transform of the
// same length alone, planned with FFTW_ESTIMATE (as the analyser plans) and FFTW_MEASURE.

#include "signal/cortexcommon.h"
#include "signal/spectrumanalyzer.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr int Length = 1024;

QList<float> makeWindow(int length)
{
    QRandomGenerator random(3);
    QList<float> data(length);
    for (int i = 0; i < length; ++i)
        data[i] = float(20 * std::sin(0.3 * i) + 5 * std::sin(1.7 * i) + random.generateDouble());
    return data;
}

void configure(SpectrumAnalyzer &analyzer, float step, bool bands = true)
{
    if (bands) {
        for (const RhythmRef &band : CortexCommon::StandardRhythms())
            analyzer.addRhythm(band.name, band.low, band.high);
    }
    analyzer.setDataFrequency(Length);
    analyzer.setSmoothingWindowPercent(10);
    analyzer.setWindowSize(1);
    analyzer.setWindowStep(step);
}

// Argument 1: with the five standard bands (as the engine runs it), 0: the spectrum alone.
void BM_CalculateSpectrum(benchmark::State &state)
{
    SpectrumAnalyzer analyzer;
    configure(analyzer, 0.1f, state.range(0) != 0);
    const QList<float> window = makeWindow(Length);
    for (auto _ : state) {
        QList<float> spectrum = analyzer.calculateSpectrum(window);
        benchmark::DoNotOptimize(spectrum.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalculateSpectrum)->ArgName("bands")->Arg(1)->Arg(0)->Repetitions(5);

// The steady state of the pipeline: every call brings one step and yields one spectrum.
void BM_AddDataSampleOneStep(benchmark::State &state)
{
    SpectrumAnalyzer analyzer;
    configure(analyzer, 1.0f / 8);
    const int step = analyzer.stepSamples();
    const QList<float> signal = makeWindow(Length * 8);
    analyzer.addDataSample(signal.mid(0, Length - step));
    int position = 0;
    for (auto _ : state) {
        QList<float> spectrum = analyzer.addDataSample(signal.mid(position, step));
        benchmark::DoNotOptimize(spectrum.data());
        position = (position + step) % (Length * 7);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddDataSampleOneStep)->Repetitions(5);

void BM_RecursiveFft(benchmark::State &state)
{
    const QList<float> window = makeWindow(Length);
    std::vector<std::complex<float>> data(Length);
    for (auto _ : state) {
        for (int i = 0; i < Length; ++i)
            data[size_t(i)] = {window[i], 0};
        SpectrumAnalyzer::fft(Length, data.data(), data.data());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecursiveFft)->Repetitions(5);

void BM_FftwRealToComplex(benchmark::State &state)
{
    const unsigned flags = state.range(0) ? FFTW_MEASURE : FFTW_ESTIMATE;
    float *in = fftwf_alloc_real(Length);
    fftwf_complex *out = fftwf_alloc_complex(Length / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(Length, in, out, flags);
    const QList<float> window = makeWindow(Length);
    std::copy(window.cbegin(), window.cend(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FftwRealToComplex)->ArgName("measure")->Arg(0)->Arg(1)->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
