// One spectrum of a 1024-sample window (1024 Hz, 1 s, 10 % taper, the five standard bands) as
// the analyser computes it, against FFTW's single-precision real-to-complex transform of the
// same length alone, in its own aligned buffers: planned as the analyser plans it (RealFft:
// FFTW_ESTIMATE without stored wisdom, so both run the very plan the program runs, whatever
// else this process planned) and, for comparison, with FFTW_MEASURE.
//
// The headline figure is the ratio analyser / the program's transform, measured in one process
// with the three contenders timed in alternated rounds (the order rotates every round), so that
// a change in the machine's speed (other processes, a busy sibling core, frequency steps) hits
// all of them alike: per-round ratios, their median and range, and the load average before and
// after. Pin it to one core (taskset -c N). The Google Benchmark timings of the parts follow;
// skip them with --benchmark_filter=none.

#include "signal/cortexcommon.h"
#include "signal/realfft.h"
#include "signal/spectrumanalyzer.h"

#include "benchrounds.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace BenchRounds;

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
        benchmark::DoNotOptimize(spectrum.constData());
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
        benchmark::DoNotOptimize(spectrum.constData());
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

// Argument 0: the transform as the analyser plans it (RealFft); 1: FFTW_MEASURE.
void BM_FftwRealToComplex(benchmark::State &state)
{
    const QList<float> window = makeWindow(Length);
    if (state.range(0) == 0) {
        RealFft transform(Length);
        std::copy(window.cbegin(), window.cend(), transform.input());
        for (auto _ : state) {
            transform.execute();
            benchmark::DoNotOptimize(transform.output());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations());
        return;
    }
    float *in = fftwf_alloc_real(Length);
    fftwf_complex *out = fftwf_alloc_complex(Length / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(Length, in, out, FFTW_MEASURE);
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

// ---- Alternated rounds -------------------------------------------------------------------

constexpr int Rounds = 201;
constexpr int CallsPerRound = 1000; // about a millisecond per contender and round

// The analyser's transform alone (its own plan and buffers), the window copied in once.
class ProgramReference
{
public:
    explicit ProgramReference(const QList<float> &window)
        : m_transform(Length)
    {
        std::copy(window.cbegin(), window.cend(), m_transform.input());
    }
    void run()
    {
        m_transform.execute();
        benchmark::DoNotOptimize(m_transform.output());
        benchmark::ClobberMemory();
    }
    const float *input() { return m_transform.input(); }
    const void *output() const { return m_transform.output(); }

private:
    RealFft m_transform;
};

// FFTW's transform alone, in buffers from fftwf_alloc_*, the window copied in once.
class FftwReference
{
public:
    FftwReference(const QList<float> &window, unsigned flags)
        : m_in(fftwf_alloc_real(Length))
        , m_out(fftwf_alloc_complex(Length / 2 + 1))
    {
        m_plan = fftwf_plan_dft_r2c_1d(Length, m_in, m_out, flags);
        std::copy(window.cbegin(), window.cend(), m_in);
    }
    ~FftwReference()
    {
        fftwf_destroy_plan(m_plan);
        fftwf_free(m_out);
        fftwf_free(m_in);
    }
    FftwReference(const FftwReference &) = delete;
    FftwReference &operator=(const FftwReference &) = delete;

    void run()
    {
        fftwf_execute(m_plan);
        benchmark::DoNotOptimize(m_out);
        benchmark::ClobberMemory();
    }
    const float *input() const { return m_in; }
    const fftwf_complex *output() const { return m_out; }

private:
    float *m_in;
    fftwf_complex *m_out;
    fftwf_plan m_plan;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[size_t(q * double(values.size() - 1) + 0.5)];
}

void runAlternatedRounds()
{
    const std::string loadBefore = loadAverage();
    const QList<float> window = makeWindow(Length);
    SpectrumAnalyzer analyzer;
    configure(analyzer, 0.1f);
    // The measured plan first: the program's plan must not depend on it.
    FftwReference measure(window, FFTW_MEASURE);
    ProgramReference estimate(window);

    enum { Ours, Estimate, Measure, Count };
    const char *names[Count] = {"analyser (5 bands)", "FFTW r2c as planned", "FFTW r2c MEASURE"};
    auto runOne = [&](int which) {
        for (int i = 0; i < CallsPerRound; ++i) {
            if (which == Ours) {
                QList<float> spectrum = analyzer.calculateSpectrum(window);
                benchmark::DoNotOptimize(spectrum.constData());
            } else if (which == Estimate) {
                estimate.run();
            } else {
                measure.run();
            }
        }
    };
    for (int which = 0; which < Count; ++which)
        runOne(which); // warm caches and branch predictors

    std::array<std::vector<double>, Count> seconds;
    for (int round = 0; round < Rounds; ++round) {
        for (int position = 0; position < Count; ++position) {
            const int which = (round + position) % Count;
            const double start = threadCpuSeconds();
            runOne(which);
            seconds[size_t(which)].push_back(threadCpuSeconds() - start);
        }
    }

    std::vector<double> ratioEstimate, ratioMeasure;
    for (int round = 0; round < Rounds; ++round) {
        ratioEstimate.push_back(seconds[Ours][size_t(round)] / seconds[Estimate][size_t(round)]);
        ratioMeasure.push_back(seconds[Ours][size_t(round)] / seconds[Measure][size_t(round)]);
    }
    std::printf("Alternated rounds: %d rounds of %d calls each, thread CPU time, window %d\n",
        Rounds, CallsPerRound, Length);
    for (int which = 0; which < Count; ++which) {
        std::printf("  %-20s median %7.1f ns/call (range %.1f-%.1f)\n", names[which],
            median(seconds[size_t(which)]) / CallsPerRound * 1e9,
            quantile(seconds[size_t(which)], 0) / CallsPerRound * 1e9,
            quantile(seconds[size_t(which)], 1) / CallsPerRound * 1e9);
    }
    auto printRatio = [](const char *name, const std::vector<double> &ratios) {
        std::printf("  ratio %-28s median %.3f  (quartiles %.3f-%.3f, range %.3f-%.3f)\n", name,
            median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75), quantile(ratios, 0),
            quantile(ratios, 1));
    };
    printRatio("analyser / FFTW as planned", ratioEstimate);
    printRatio("analyser / FFTW MEASURE", ratioMeasure);
    // Where the buffers lie decides whether loads and stores alias in the low address bits.
    auto offsets = [](const void *in, const void *out) {
        const auto a = reinterpret_cast<std::uintptr_t>(in);
        const auto b = reinterpret_cast<std::uintptr_t>(out);
        return std::to_string(a % 64) + "/" + std::to_string(b % 64) + ", out-in mod 4096 "
            + std::to_string((b - a) % 4096);
    };
    std::printf("  reference buffers: in/out mod 64 %s\n",
        offsets(estimate.input(), estimate.output()).c_str());
    std::printf(
        "  load average before: %s, after: %s\n\n", loadBefore.c_str(), loadAverage().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    runAlternatedRounds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
