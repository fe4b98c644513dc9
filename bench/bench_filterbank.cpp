// The engine's filter stage alone (high-pass 4 at 2 Hz, low-pass 4 at 40 Hz, notch at 50 Hz,
// 250 Hz, blocks of 3 samples) for 21 and 128 channels, four ways in the same run:
//   bank       the engine's FilterBank: all channels per sample, state kept in place;
//   bank+lists the bank, then the result's lists made as the engine makes them for every block
//              (ReusedBlockLists), dropped at once as a listener that is done with them;
//   avx2+lists bank+lists with the bank held to AVX2 at most, as on a processor without AVX-512;
//   sse2+lists bank+lists with the bank held to its baseline instructions (SSE2), as on a
//              processor without AVX2;
//   bank+new   the bank, then new lists for every block (what the engine does while listeners
//              still hold the lists of earlier blocks, and what it always did before);
//   plain      a plain per-channel cascade of the same sections, double state, no list copies
//              (the reference);
//   chains     a FilterChain per channel, each block copied into a list first (the engine's
//              former path).
// Rounds alternate: every round runs each variant once over 20 s of signal, in turn, so that a
// change of the machine's speed falls on all of them alike. Figures: million samples x channels
// per second of thread CPU (median and range over the rounds) and the ratio of each variant to
// plain within the same round (median and range; target: bank+lists at least 1.5 at 21
// channels). The load average is printed at the start and the end.

#include "engine/filterbank.h"
#include "engine/reusedblocklists.h"
#include "signal/butterworthfilter.h"
#include "signal/filterchain.h"
#include "signal/notchfilter.h"

#include "benchrounds.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace BenchRounds;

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

using Signal = std::vector<std::vector<float>>;

// One variant: filters the whole signal once, block by block.
using Variant = std::function<void()>;

enum class Lists { None, Reused, New };

QList<QList<float>> newListsOf(const ChannelBlock &block)
{
    QList<QList<float>> lists;
    lists.reserve(block.channels());
    for (qsizetype c = 0; c < block.channels(); ++c) {
        const float *samples = block.channel(c);
        lists.append(QList<float>(samples, samples + block.samples()));
    }
    return lists;
}

Variant bankVariant(const Signal &data, Lists withLists,
    FilterBank::Instructions instructions = FilterBank::Instructions::Best)
{
    const int channels = int(data.size());
    auto bank = std::make_shared<FilterBank>();
    bank->build(QList<MontageChannel>(channels, engineChannel()), Rate, instructions);
    auto block = std::make_shared<ChannelBlock>();
    auto lists = std::make_shared<ReusedBlockLists>();
    return [&data, channels, bank, block, lists, withLists] {
        for (int first = 0; first + BlockSamples <= Samples; first += BlockSamples) {
            block->resize(channels, BlockSamples);
            for (int c = 0; c < channels; ++c)
                std::copy_n(data[size_t(c)].data() + first, BlockSamples, block->channel(c));
            bank->process(*block);
            if (withLists != Lists::None) {
                const QList<QList<float>> result
                    = withLists == Lists::Reused ? lists->listsOf(*block) : newListsOf(*block);
                benchmark::DoNotOptimize(result.constData());
            } else {
                benchmark::DoNotOptimize(block->channel(0));
            }
        }
    };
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

Variant plainVariant(const Signal &data)
{
    const int channels = int(data.size());
    auto cascades = std::make_shared<std::vector<PlainCascade>>(static_cast<size_t>(channels));
    return [&data, channels, cascades] {
        std::array<float, BlockSamples> block {};
        for (int first = 0; first + BlockSamples <= Samples; first += BlockSamples) {
            for (int c = 0; c < channels; ++c) {
                std::copy_n(data[size_t(c)].data() + first, BlockSamples, block.data());
                (*cascades)[size_t(c)].process(block.data(), BlockSamples);
                benchmark::DoNotOptimize(block.data());
            }
        }
    };
}

Variant chainsVariant(const Signal &data)
{
    const int channels = int(data.size());
    auto chains = std::make_shared<std::vector<FilterChain>>(static_cast<size_t>(channels));
    for (FilterChain &chain : *chains) {
        chain.append(std::make_unique<ButterworthFilter>(AbstractFilter::HighPass, 4, Rate, 2, 2));
        chain.append(std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, Rate, 40, 40));
        chain.append(std::make_unique<NotchFilter>(Rate, 50, 1));
    }
    return [&data, channels, chains] {
        for (int first = 0; first + BlockSamples <= Samples; first += BlockSamples) {
            for (int c = 0; c < channels; ++c) {
                const float *source = data[size_t(c)].data() + first;
                QList<float> samples(source, source + BlockSamples);
                (*chains)[size_t(c)].process(&samples);
                benchmark::DoNotOptimize(samples.data());
            }
        }
    };
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 9;
    if (argc > 1)
        rounds = std::max(1, std::atoi(argv[1]));
    printLoad("start");
    const char *names[]
        = {"bank", "bank+lists", "avx2+lists", "sse2+lists", "bank+new", "plain", "chains"};
    constexpr int Variants = 7;
    constexpr int PlainIndex = 5;
    for (int channels : {21, 128}) {
        const Signal data = makeSignal(channels);
        std::array<Variant, Variants> variants
            = {bankVariant(data, Lists::None), bankVariant(data, Lists::Reused),
                bankVariant(data, Lists::Reused, FilterBank::Instructions::AtMostAvx2),
                bankVariant(data, Lists::Reused, FilterBank::Instructions::Baseline),
                bankVariant(data, Lists::New), plainVariant(data), chainsVariant(data)};
        for (Variant &variant : variants)
            variant(); // warm-up: caches, allocations, states away from rest
        std::array<std::vector<double>, Variants> rates, ratios;
        for (int r = 0; r < rounds; ++r) {
            std::array<double, Variants> seconds {};
            for (int v = 0; v < Variants; ++v) {
                const double start = threadCpuSeconds();
                variants[size_t(v)]();
                seconds[size_t(v)] = threadCpuSeconds() - start;
            }
            for (int v = 0; v < Variants; ++v) {
                rates[size_t(v)].push_back(double(Samples) * channels / seconds[size_t(v)] / 1e6);
                ratios[size_t(v)].push_back(seconds[PlainIndex] / seconds[size_t(v)]);
            }
        }
        std::printf("\n%d channels, %d alternated rounds\n%-11s %24s %26s\n", channels, rounds,
            "variant", "M/s median (range)", "x plain median (range)");
        for (int v = 0; v < Variants; ++v) {
            const Spread rate = spreadOf(rates[size_t(v)]);
            const Spread ratio = spreadOf(ratios[size_t(v)]);
            std::printf("%-11s %8.1f (%6.1f - %6.1f) %8.2f (%5.2f - %5.2f)\n", names[v],
                rate.median, rate.low, rate.high, ratio.median, ratio.low, ratio.high);
        }
    }
    std::printf("\nM/s: million samples x channels per second of thread CPU; x plain: the plain "
                "cascade's time / the variant's time in the same round (target: bank+lists >= 1.5 "
                "at 21 channels)\n");
    printLoad("end");
    return 0;
}
