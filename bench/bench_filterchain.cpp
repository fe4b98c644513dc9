// One channel's filter chain as the engine builds it (high-pass 4 at 1 Hz, low-pass 4 at 30 Hz,
// notches at 50 and 60 Hz, 250 Hz sampling), in samples per second, against the same six
// second-order sections run as a plain direct-form cascade, and against scipy.signal.sosfilt
// when /usr/bin/python3 has scipy.

#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Times one channel's four-filter chain on a fixed minute of signal in three ways: through the
// filters' block Process calls, through their per-sample InternalProcess calls, and as a plain
// cascade, in float or double, built from the coefficients chainSections derives. Each benchmark
// copies the same input back in before filtering, and reports items as samples, so the rows
// compare directly. After the benchmarks, main hands the same sections to a Python script that
// times scipy's sosfilt on an input of the same shape.
constexpr float Fs = 250;
// 15000 samples, which 25-sample blocks split into 600 blocks and 250-sample blocks into 60.
constexpr int TotalSamples = 250 * 60; // one minute per iteration

QList<float> makeSignal()
{
    // The fixed seed gives every benchmark the same input.
    QRandomGenerator random(1);
    QList<float> data(TotalSamples);
    for (int i = 0; i < TotalSamples; ++i)
        data[i] = float(300 + 40 * std::sin(0.25 * i) + 10 * (random.generateDouble() - 0.5));
    return data;
}

struct Chain
{
    ButterworthFilter high {AbstractFilter::HighPass, 4, Fs, 1, 1};
    ButterworthFilter low {AbstractFilter::LowPass, 4, Fs, 30, 30};
    NotchFilter notch1 {Fs, 50, 1};
    NotchFilter notch2 {Fs, 60, 1};
};

// The six sections of the chain: b0 b1 b2 a1 a2 (a0 = 1).
std::vector<std::array<double, 5>> chainSections()
{
    std::vector<std::array<double, 5>> sections;
    for (auto [type, cutoff] :
        {std::pair {AbstractFilter::HighPass, 1.0f}, std::pair {AbstractFilter::LowPass, 30.0f}}) {
        QList<QList<float>> designed;
        float gain = 1;
        // Each designed row is b0 b1 b2 a0 a1 a2; index 3 is skipped below because a0 is taken as
        // 1.
        ButterworthFilter::Butter(&designed, &gain, type, 4, cutoff, cutoff, Fs);
        for (const QList<float> &s : designed)
            sections.push_back({s[0], s[1], s[2], s[4], s[5]});
    }
    for (double centre : {50.0, 60.0}) {
        // Pole radius 1 - 3/250 = 0.988; a radius closer to 1 gives a narrower notch.
        const double r = 1 - 3.0 / Fs;
        const double c = std::cos(2 * std::numbers::pi * centre / Fs);
        // Zeros sit on the unit circle at the centre frequency, and k scales the numerator so the
        // gain at DC (z = 1) is exactly 1: k(2 - 2c) over 1 - 2rc + r².
        const double k = (1 - 2 * r * c + r * r) / (2 - 2 * c);
        sections.push_back({k, -2 * k * c, k, -2 * r * c, r * r});
    }
    return sections;
}

// The plain reference: direct form I, sample by sample through every section.
template <typename Real> class PlainCascade
{
public:
    explicit PlainCascade(const std::vector<std::array<double, 5>> &sections)
    {
        for (const auto &s : sections)
            m_sections.push_back({Real(s[0]), Real(s[1]), Real(s[2]), Real(s[3]), Real(s[4])});
    }
    void process(float *data, int count)
    {
        for (int i = 0; i < count; ++i) {
            Real x = data[i];
            for (Section &s : m_sections) {
                // Each section's output becomes the next section's input through x, so the order
                // of sections matters.
                const Real y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                x = y;
            }
            data[i] = float(x);
        }
    }

private:
    struct Section
    {
        Real b0, b1, b2, a1, a2;
        Real x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    std::vector<Section> m_sections;
};

void BM_OrvexChain(benchmark::State &state)
{
    const int block = int(state.range(0));
    const QList<float> input = makeSignal();
    Chain chain;
    QList<float> data;
    for (auto _ : state) {
        // Restores the unfiltered minute each iteration; the filters' state is not reset and
        // carries over from the previous iteration.
        data = input;
        float *samples = data.data();
        for (int start = 0; start < TotalSamples; start += block) {
            // The min trims a final short block when the block size does not divide 15000.
            const int n = std::min(block, TotalSamples - start);
            // The engine passes each block as a list; the pointer form is the same loop.
            chain.high.Process(samples + start, n);
            chain.low.Process(samples + start, n);
            chain.notch1.Process(samples + start, n);
            chain.notch2.Process(samples + start, n);
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TotalSamples);
}
// The argument is the block size in samples.
BENCHMARK(BM_OrvexChain)->Arg(25)->Arg(250)->Repetitions(5);

void BM_OrvexChainSampleBySample(benchmark::State &state)
{
    const QList<float> input = makeSignal();
    Chain chain;
    QList<float> data;
    for (auto _ : state) {
        data = input;
        for (float &v : data)
            v = chain.notch2.InternalProcess(chain.notch1.InternalProcess(
                chain.low.InternalProcess(chain.high.InternalProcess(v))));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * TotalSamples);
}
BENCHMARK(BM_OrvexChainSampleBySample)->Repetitions(5);

template <typename Real> void BM_PlainCascade(benchmark::State &state)
{
    const int block = int(state.range(0));
    const QList<float> input = makeSignal();
    PlainCascade<Real> cascade(chainSections());
    QList<float> data;
    for (auto _ : state) {
        data = input;
        float *samples = data.data();
        for (int start = 0; start < TotalSamples; start += block)
            cascade.process(samples + start, std::min(block, TotalSamples - start));
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TotalSamples);
}
// Float and double runs of the same cascade show what the wider state costs.
BENCHMARK_TEMPLATE(BM_PlainCascade, float)->Arg(25)->Arg(250)->Repetitions(5);
BENCHMARK_TEMPLATE(BM_PlainCascade, double)->Arg(25)->Arg(250)->Repetitions(5);

// scipy.signal.sosfilt on the same sections: the whole minute at once, and in blocks of 250
// samples carrying the state (zi) as the engine would.
void runScipyReference()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        std::printf("scipy reference: /usr/bin/python3 not found, skipped\n");
        return;
    }
    QString sos;
    // Seventeen significant digits let each double round-trip exactly, and the literal 1 is the a0
    // that scipy's row layout expects between b and a.
    for (const auto &s : chainSections())
        sos += QStringLiteral("[%1,%2,%3,1,%4,%5],")
                   .arg(s[0], 0, 'g', 17)
                   .arg(s[1], 0, 'g', 17)
                   .arg(s[2], 0, 'g', 17)
                   .arg(s[3], 0, 'g', 17)
                   .arg(s[4], 0, 'g', 17);
    // QString::arg fills only %1 and %2, so Python's own %s and %.3g pass through unchanged; each
    // case keeps the best of seven runs.
    const QString script = QStringLiteral(
        "import sys, time\n"
        "try:\n"
        "    import numpy as np\n"
        "    from scipy import signal\n"
        "except ImportError:\n"
        "    print('scipy reference: scipy not installed, skipped'); sys.exit(0)\n"
        "sos = np.array([%1])\n"
        "n = %2\n"
        "x = (300 + 40 * np.sin(0.25 * np.arange(n))).astype(np.float32)\n"
        "for name, block in (('whole minute', n), ('blocks of 250', 250)):\n"
        "    best = 1e9\n"
        "    for _ in range(7):\n"
        "        zi = np.zeros((sos.shape[0], 2))\n"
        "        t0 = time.perf_counter()\n"
        "        for s in range(0, n, block):\n"
        "            y, zi = signal.sosfilt(sos, x[s:s + block], zi=zi)\n"
        "        best = min(best, time.perf_counter() - t0)\n"
        "    print('scipy.signal.sosfilt (%s): %.3g samples/s' % (name, n / best))\n")
                               .arg(sos, QString::number(TotalSamples));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    // Waits up to 120 s; after a kill the second wait lets the process finish before the QProcess
    // is destroyed.
    if (!python.waitForFinished(120000)) {
        python.kill();
        python.waitForFinished();
        std::printf("scipy reference: timed out\n");
        return;
    }
    std::printf("%s", python.readAllStandardOutput().constData());
    // Python errors, such as a failed import other than ImportError, show up here.
    std::printf("%s", python.readAllStandardError().constData());
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmarks so Python never shares the machine with a timed run.
    runScipyReference();
    return 0;
}
