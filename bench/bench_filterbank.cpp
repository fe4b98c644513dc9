// The engine's filter stage alone (high-pass 4 at 2 Hz, low-pass 4 at 40 Hz, notch at 50 Hz,
// 250 Hz, blocks of 3 samples) for 21 and 128 channels, three ways in the same run:
//   bank      the engine's FilterBank: all channels per sample, contiguous double state;
//   plain     a plain per-channel cascade of the same sections, double state, no list copies;
//   chains    a FilterChain per channel, each block copied into a list first (the engine's
//             former path).
// Figures: million samples x channels per second of CPU (median of 5 repetitions), and after all
// runs the ratio bank / plain (target: at least 1.5 at 21 channels) and each variant's cost per
// channel at 128 against 21 channels.

#include "engine/filterbank.h"
#include "signal/butterworthfilter.h"
#include "signal/filterchain.h"
#include "signal/notchfilter.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr float Rate = 250;
constexpr int BlockSamples = 3;
constexpr int Seconds = 20; // signal filtered by one repetition
constexpr int Samples = int(Rate) * Seconds;

std::vector<std::vector<float>> makeSignal(int channels)
{
    QRandomGenerator random(3);
    std::vector<std::vector<float>> data(
        static_cast<size_t>(channels), std::vector<float>(Samples));
    for (int c = 0; c < channels; ++c) {
        for (int n = 0; n < Samples; ++n) {
            const double t = n / double(Rate);
            data[size_t(c)][size_t(n)]
                = float(200 + 15 * std::sin(2 * std::numbers::pi * 10 * t + c)
                    + 8 * std::sin(2 * std::numbers::pi * 50 * t)
                    + 10 * (random.generateDouble() - 0.5));
        }
    }
    return data;
}

MontageChannel engineChannel()
{
    return MontageChannel(QStringLiteral("C"), 0, -1, 40, 2, 50, 1, 1, 0);
}

void record(benchmark::State &state, int channels)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * Samples * channels);
}

void BM_Bank(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const auto data = makeSignal(channels);
    FilterBank bank;
    bank.build(QList<MontageChannel>(channels, engineChannel()), Rate);
    ChannelBlock block;
    for (auto _ : state) {
        for (int first = 0; first + BlockSamples <= Samples; first += BlockSamples) {
            block.resize(channels, BlockSamples);
            for (int c = 0; c < channels; ++c)
                std::copy_n(data[size_t(c)].data() + first, BlockSamples, block.channel(c));
            bank.process(block);
            benchmark::DoNotOptimize(block.channel(0));
        }
    }
    record(state, channels);
}

// The same sections as the bank runs, one channel after the other.
class PlainCascade
{
public:
    PlainCascade()
    {
        for (auto [type, cutoff] : {std::pair {AbstractFilter::HighPass, 2.0f},
                 std::pair {AbstractFilter::LowPass, 40.0f}}) {
            for (const QList<double> &s : ButterworthFilter::stageSections(type, 4, Rate, cutoff))
                m_sections.push_back({s.at(0), s.at(1), s.at(2), s.at(4), s.at(5)});
        }
        double b[3], a[3];
        NotchFilter::bandStopCoefficients(Rate, 50, 1, b, a);
        m_sections.push_back({b[0], b[1], b[2], a[1], a[2]});
    }

    void process(float *samples, int count)
    {
        for (Section &s : m_sections) {
            for (int k = 0; k < count; ++k) {
                const double x = samples[k];
                const double y = (s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a2 * s.y2) - s.a1 * s.y1;
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                samples[k] = float(y);
            }
        }
    }

private:
    struct Section
    {
        double b0, b1, b2, a1, a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    std::vector<Section> m_sections;
};

void BM_Plain(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const auto data = makeSignal(channels);
    std::vector<PlainCascade> cascades(static_cast<size_t>(channels));
    std::array<float, BlockSamples> block {};
    for (auto _ : state) {
        for (int first = 0; first + BlockSamples <= Samples; first += BlockSamples) {
            for (int c = 0; c < channels; ++c) {
                std::copy_n(data[size_t(c)].data() + first, BlockSamples, block.data());
                cascades[size_t(c)].process(block.data(), BlockSamples);
                benchmark::DoNotOptimize(block.data());
            }
        }
    }
    record(state, channels);
}

void BM_Chains(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const auto data = makeSignal(channels);
    std::vector<FilterChain> chains(static_cast<size_t>(channels));
    for (FilterChain &chain : chains) {
        chain.append(std::make_unique<ButterworthFilter>(AbstractFilter::HighPass, 4, Rate, 2, 2));
        chain.append(std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, Rate, 40, 40));
        chain.append(std::make_unique<NotchFilter>(Rate, 50, 1));
    }
    for (auto _ : state) {
        for (int first = 0; first + BlockSamples <= Samples; first += BlockSamples) {
            for (int c = 0; c < channels; ++c) {
                const float *source = data[size_t(c)].data() + first;
                QList<float> samples(source, source + BlockSamples);
                chains[size_t(c)].process(&samples);
                benchmark::DoNotOptimize(samples.data());
            }
        }
    }
    record(state, channels);
}

BENCHMARK(BM_Bank)->Arg(21)->Arg(128)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain)->Arg(21)->Arg(128)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chains)->Arg(21)->Arg(128)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Collects the median items per second of every benchmark, by name, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const auto found = run.counters.find("items_per_second");
                if (found != run.counters.end())
                    medians[run.run_name.str()] = double(found->second) / 1e6;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto value = [&reporter](const char *name, int channels) {
        const auto found = reporter.medians.find(
            std::string(name) + "/" + std::to_string(channels) + "/repeats:5");
        return found == reporter.medians.end() ? 0.0 : found->second;
    };
    std::printf(
        "\n%-10s %14s %14s %22s\n", "variant", "21 ch M/s", "128 ch M/s", "cost per ch 128 / 21");
    for (const char *name : {"BM_Bank", "BM_Plain", "BM_Chains"}) {
        const double small = value(name, 21), large = value(name, 128);
        std::printf("%-10s %14.1f %14.1f %22.2f\n", name + 3, small, large,
            large > 0 ? small / large : 0.0);
    }
    const double plain = value("BM_Plain", 21);
    std::printf("bank / plain at 21 channels: %.2f (target >= 1.5); M/s: million samples x "
                "channels per second of CPU, median of 5 repetitions\n",
        plain > 0 ? value("BM_Bank", 21) / plain : 0.0);
    benchmark::Shutdown();
    return 0;
}
