// The engine's block pipeline with everything switched on (filters 2 Hz high-pass, 40 Hz
// low-pass, 50 Hz notch; spectra over a 4 s window every 0.5 s; both indices over every channel;
// a band-share algorithm and one formula algorithm reading it; data-grab mode) for three device
// shapes, against the numeric kernels alone (each channel's filter chain and spectrum analyser
// fed the same blocks, no engine) in the same run.
//
// Figures: the real-time factor (seconds of signal processed per second of CPU, one thread),
// per-block latency (median, 99th percentile, maximum, wall clock) and, after all runs, the
// ratio engine / kernels and the engine's CPU time per channel. Every benchmark runs five
// repetitions; the summary gives the median repetition of each figure, and the range of the
// real-time factor over the repetitions.

#include "enginebenchdata.h"

#include "engine/cortexcore.h"
#include "signal/butterworthfilter.h"
#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"
#include "signal/filterchain.h"
#include "signal/notchfilter.h"
#include "signal/spectrumanalyzer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Shape shapes[] = {
    {"a: 21 ch, 250 Hz, blocks of 3", 21, 250, 3},
    {"b: 8 ch, 125 Hz, blocks of 1", 8, 125, 1},
    {"c: 1 ch, 1000 Hz, blocks of 32", 1, 1000, 32},
    {"d: 128 ch, 250 Hz, blocks of 3", 128, 250, 3},
};

constexpr double signalSeconds = 60; // the blocks cycle through one minute of signal
// Past the storage time (10 s): the rolling buffers and grab collections are full and the
// analysers' windows too before the timing starts.
constexpr double warmUpSeconds = 12;
constexpr double timedSeconds = 120; // signal processed by one repetition

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::map<std::string, std::vector<Figures>> results; // by benchmark name, every repetition

// Runs process(block) over the timed blocks; latencies per block in microseconds.
template <typename Process>
void runTimed(benchmark::State &state, const Shape &shape, const std::vector<Block> &blocks,
    size_t firstBlock, Process process, const std::string &key)
{
    const size_t timedBlocks = size_t(timedSeconds * shape.rate / shape.blockSamples);
    std::vector<double> latencies;
    latencies.reserve(timedBlocks);
    size_t next = firstBlock;
    double cpu = 0;
    for (auto _ : state) {
        latencies.clear();
        const double cpuStart = threadCpuSeconds();
        for (size_t i = 0; i < timedBlocks; ++i) {
            const Block &block = blocks[next];
            next = (next + 1) % blocks.size();
            const auto start = std::chrono::steady_clock::now();
            process(block);
            const auto end = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        cpu += threadCpuSeconds() - cpuStart;
    }
    results[key].push_back(
        recordFigures(state, timedSeconds * double(state.iterations()) / cpu, latencies));
    state.counters["blocks"] = double(timedBlocks);
}

void BM_Engine(benchmark::State &state)
{
    const Shape &shape = shapes[state.range(0)];
    const std::vector<Block> blocks = makeBlocks(shape, signalSeconds, 7, 5);

    CortexCore core;
    QList<MontageChannel> montage;
    for (int c = 0; c < shape.channels; ++c)
        montage.append(MontageChannel(QStringLiteral("E%1").arg(c), c, -1, 0, 0, 0, 1, 1, 0));
    DeviceInfo device;
    device.name = QStringLiteral("Bench");
    device.model = QStringLiteral("Orvex");
    device.channelCount = shape.channels;
    device.channelModes.insert(shape.channels, shape.rate);
    core.startDevice(device, montage, shape.channels); // engine filters 40 / 2 / 50 Hz
    core.startSpectrumCalculation(4, 0.5, 10);
    QList<int> all;
    for (int c = 0; c < shape.channels; ++c)
        all.append(c);
    for (int index : {0, 1})
        core.startMetaIndexMetering(index, all, 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    std::unique_ptr<CustomRhythmAlgorithm> share(CustomRhythmAlgorithm::fromJsonString(
        R"({"type":"Rhythm","name":"alphaShare","color":"#0F0","frequencyLow":8,)"
        R"("frequencyHigh":13,"channels":"","mode":"Average"})"));
    std::unique_ptr<CustomMathAlgorithm> formula(CustomMathAlgorithm::fromJsonString(
        R"({"type":"Math","name":"relaxation","color":"#F00","func":"alphaShare * 2 + 1"})"));
    formula->setCortexCore(&core);
    core.addCustomBCIAlgorithm(share.get());
    const bool withFormula = state.range(1) != 0;
    if (withFormula)
        core.addCustomBCIAlgorithm(formula.get());
    core.enableDataGrabMode(true);

    const size_t warmUpBlocks = size_t(warmUpSeconds * shape.rate / shape.blockSamples);
    for (size_t i = 0; i < warmUpBlocks; ++i)
        core.addDataChannelWise(blocks[i]);
    if (core.getLastStandartRhythms().size() != shape.channels
        || core.algorithmValues().contains(QStringLiteral("relaxation")) != withFormula) {
        state.SkipWithError("the pipeline did not reach its steady state");
        return;
    }

    runTimed(
        state, shape, blocks, warmUpBlocks,
        [&core](const Block &block) { benchmark::DoNotOptimize(core.addDataChannelWise(block)); },
        std::string(withFormula ? "engine " : "engine without formula ") + shape.name);
    if (!formula->lastError().isEmpty())
        state.SkipWithError(qPrintable(formula->lastError()));
    core.clearCustomBCIAlgorithms();
}

void BM_KernelsAlone(benchmark::State &state)
{
    const Shape &shape = shapes[state.range(0)];
    const std::vector<Block> blocks = makeBlocks(shape, signalSeconds, 7, 5);

    std::vector<FilterChain> chains(size_t(shape.channels));
    std::vector<std::unique_ptr<SpectrumAnalyzer>> analyzers;
    for (int c = 0; c < shape.channels; ++c) {
        FilterChain &chain = chains[size_t(c)];
        chain.append(
            std::make_unique<ButterworthFilter>(AbstractFilter::HighPass, 4, shape.rate, 2, 2));
        chain.append(
            std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, shape.rate, 40, 40));
        chain.append(std::make_unique<NotchFilter>(shape.rate, 50, 1));
        auto analyzer = std::make_unique<SpectrumAnalyzer>();
        for (const SpectrumRhythm &band : {SpectrumRhythm("alpha", 8, 14),
                 SpectrumRhythm("beta", 14, 35), SpectrumRhythm("theta", 4, 8),
                 SpectrumRhythm("delta", 0.5, 4), SpectrumRhythm("gamma", 35, 50)})
            analyzer->addRhythm(band);
        analyzer->setDataFrequency(shape.rate);
        analyzer->setSmoothingWindowPercent(10);
        analyzer->setWindowSize(4);
        analyzer->setWindowStep(0.5);
        analyzers.push_back(std::move(analyzer));
    }
    auto process = [&](const Block &block) {
        for (int c = 0; c < shape.channels; ++c) {
            QList<float> samples = block.at(c);
            chains[size_t(c)].process(&samples);
            benchmark::DoNotOptimize(analyzers[size_t(c)]->addDataSample(samples));
        }
    };
    const size_t warmUpBlocks = size_t(warmUpSeconds * shape.rate / shape.blockSamples);
    for (size_t i = 0; i < warmUpBlocks; ++i)
        process(blocks[i]);
    runTimed(state, shape, blocks, warmUpBlocks, process, std::string("kernels ") + shape.name);
}

// Second argument: 1 with the formula algorithm (the configuration of the targets), 0 without it,
// to show what the formula's evaluation costs.
BENCHMARK(BM_Engine)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelsAlone)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void printSummary()
{
    std::printf("\n%-32s %10s %13s %10s %10s %8s %8s %8s %8s %8s %9s\n", "shape", "engine xRT",
        "(range)", "no-formula", "kernels", "ratio", "ratio-nf", "p50 us", "p99 us", "max us",
        "us/ch/s");
    for (const Shape &shape : shapes) {
        const auto engine = results.find(std::string("engine ") + shape.name);
        const auto plain = results.find(std::string("engine without formula ") + shape.name);
        const auto kernels = results.find(std::string("kernels ") + shape.name);
        if (engine == results.end() || plain == results.end() || kernels == results.end())
            continue;
        const double engineRt = median(engine->second, &Figures::realTimeFactor);
        const double plainRt = median(plain->second, &Figures::realTimeFactor);
        const double kernelsRt = median(kernels->second, &Figures::realTimeFactor);
        double low = engineRt, high = engineRt;
        for (const Figures &run : engine->second) {
            low = std::min(low, run.realTimeFactor);
            high = std::max(high, run.realTimeFactor);
        }
        const std::string range = std::to_string(int(low)) + "-" + std::to_string(int(high));
        // CPU microseconds the engine (without the formula) spends per channel per second of
        // signal.
        const double perChannel = 1e6 / (plainRt * shape.channels);
        std::printf("%-32s %10.0f %13s %10.0f %10.0f %8.2f %8.2f %8.1f %8.1f %8.1f %9.2f\n",
            shape.name, engineRt, range.c_str(), plainRt, kernelsRt, kernelsRt / engineRt,
            kernelsRt / plainRt, median(engine->second, &Figures::medianUs),
            median(engine->second, &Figures::p99Us), median(engine->second, &Figures::maxUs),
            perChannel);
    }
    std::printf("xRT: seconds of signal per second of CPU (one thread), median of 5 repetitions "
                "(range: slowest-fastest); ratio: engine CPU time / kernels-alone CPU time "
                "(ratio-nf: without the formula); latencies of the full engine, wall clock, "
                "median repetition; us/ch/s: engine CPU per channel per second of signal.\n"
                "targets: (a) engine >= 1000 xRT, p99 < 1000 us; (c) ratio <= 3; (a) ratio-nf <= "
                "1.5; (d) us/ch/s within 1.15x of (a), p99 < 1000 us.\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv); // the formula engine (QJSEngine) wants one
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.engine.debug=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
