// The engine's block pipeline with everything switched on (filters 2 Hz high-pass, 40 Hz
// low-pass, 50 Hz notch; spectra over a 4 s window every 0.5 s; both indices over every channel;
// a band-share algorithm and one formula algorithm reading it; data-grab mode) for three device
// shapes, against the numeric kernels alone (the engine's filter bank and each channel's
// spectrum analyser fed the same blocks, no engine) in the same run.
//
// Variants per shape: the engine as above; the engine without data-grab mode; the engine
// without the formula algorithm; the kernels alone. Rounds alternate: each round runs every
// variant once over the same 120 s of signal, in turn, so that a change of the machine's speed
// falls on all of them alike.
//
// First of all, the start of a fresh engine at 128 channels with and without data-grab mode:
// from its first block (plans and filling histories included), the 99th percentile and the
// longest block per 5 s of signal (the only figures with the argument "startup"; a number instead
// sets the rounds of the rest).
//
// Figures: the real-time factor (seconds of signal processed per second of thread CPU), per-block
// latency (median, 99th percentile, maximum, wall clock), the ratio engine / kernels within each
// round (median and range over the rounds) and the engine's CPU time per channel. The load
// average is printed at the start and the end.

#include "enginebenchdata.h"

#include "engine/channelblock.h"
#include "engine/cortexcore.h"
#include "engine/filterbank.h"
#include "foundation/manualclock.h"
#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"
#include "signal/spectrumanalyzer.h"

#include "benchrounds.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace BenchRounds;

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

// One repetition: process(block) over the timed blocks, from the variant's own position in the
// signal; the real-time factor and the latencies (us) of its blocks.
template <typename Process>
Figures runTimed(
    const Shape &shape, const std::vector<Block> &blocks, size_t &next, Process process)
{
    const size_t timedBlocks = size_t(timedSeconds * shape.rate / shape.blockSamples);
    std::vector<double> latencies;
    latencies.reserve(timedBlocks);
    const double cpuStart = threadCpuSeconds();
    for (size_t i = 0; i < timedBlocks; ++i) {
        const Block &block = blocks[next];
        next = (next + 1) % blocks.size();
        const auto start = std::chrono::steady_clock::now();
        process(block);
        const auto end = std::chrono::steady_clock::now();
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    std::sort(latencies.begin(), latencies.end());
    Figures figures;
    figures.realTimeFactor = timedSeconds / cpu;
    figures.medianUs = latencies[latencies.size() / 2];
    figures.p99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    figures.maxUs = latencies.back();
    return figures;
}

size_t warmUpBlocks(const Shape &shape)
{
    return size_t(warmUpSeconds * shape.rate / shape.blockSamples);
}

// One variant of one shape, kept from round to round.
class Variant
{
public:
    virtual ~Variant() = default;
    virtual Figures round(const std::vector<Block> &blocks) = 0;
    virtual QString error() const { return {}; }
};

// The engine set up as the figures above describe, nothing fed yet.
struct BenchEngine
{
    BenchEngine(const Shape &shape, bool grab, bool withFormula)
    {
        startBenchDevice(core, shape);
        core.startSpectrumCalculation(4, 0.5, 10);
        QList<int> all;
        for (int c = 0; c < shape.channels; ++c)
            all.append(c);
        for (int index : {0, 1})
            core.startMetaIndexMetering(
                index, all, 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
        share.reset(CustomRhythmAlgorithm::fromJsonString(
            R"({"type":"Rhythm","name":"alphaShare","color":"#0F0","frequencyLow":8,)"
            R"("frequencyHigh":13,"channels":"","mode":"Average"})"));
        formula.reset(CustomMathAlgorithm::fromJsonString(
            R"({"type":"Math","name":"relaxation","color":"#F00","func":"alphaShare * 2 + 1"})"));
        formula->setCortexCore(&core);
        core.addCustomBCIAlgorithm(share.get());
        if (withFormula)
            core.addCustomBCIAlgorithm(formula.get());
        core.enableDataGrabMode(grab);
    }
    ~BenchEngine() { core.clearCustomBCIAlgorithms(); }

    CortexCore core;
    std::unique_ptr<CustomRhythmAlgorithm> share;
    std::unique_ptr<CustomMathAlgorithm> formula;
};

class EngineVariant : public Variant
{
public:
    EngineVariant(const Shape &shape, const std::vector<Block> &blocks, bool grab, bool withFormula)
        : m_shape(shape)
        , m_withFormula(withFormula)
        , m_engine(shape, grab, withFormula)
    {
        for (; m_next < warmUpBlocks(shape); ++m_next)
            m_engine.core.addDataChannelWise(blocks[m_next]);
    }

    Figures round(const std::vector<Block> &blocks) override
    {
        return runTimed(m_shape, blocks, m_next, [this](const Block &block) {
            benchmark::DoNotOptimize(m_engine.core.addDataChannelWise(block));
        });
    }

    QString error() const override
    {
        if (m_engine.core.getLastStandartRhythms().size() != m_shape.channels
            || m_engine.core.algorithmValues().contains(QStringLiteral("relaxation"))
                != m_withFormula)
            return QStringLiteral("the pipeline did not reach its steady state");
        return m_engine.formula->lastError();
    }

private:
    Shape m_shape;
    bool m_withFormula;
    BenchEngine m_engine;
    size_t m_next = 0;
};

// From a fresh engine's first block (the analysers' transforms planned, the rolling buffers,
// grab collections and histories filling): the thread CPU time of every block, per 5 s of
// signal, on a manual clock that moves with the signal so that the histories keep what they
// keep at run time.
constexpr double startUpSeconds = 60;
constexpr double startUpSlice = 5;

struct SliceFigures
{
    double p99Us = 0;
    double maxUs = 0;
    double maxWallUs = 0;
};

std::vector<SliceFigures> startUp(const Shape &shape, const std::vector<Block> &blocks, bool grab)
{
    BenchEngine engine(shape, grab, true);
    auto clock = std::make_shared<ManualClock>();
    engine.core.setClock(clock);
    const double blockMs = 1000.0 * shape.blockSamples / shape.rate;
    const size_t perSlice = size_t(std::lround(startUpSlice * 1000 / blockMs));
    const size_t slices = size_t(startUpSeconds / startUpSlice);
    std::vector<SliceFigures> figures;
    double elapsedMs = 0;
    qint64 advancedMs = 0;
    size_t next = 0;
    for (size_t slice = 0; slice < slices; ++slice) {
        std::vector<double> cpu;
        cpu.reserve(perSlice);
        double longestWall = 0;
        for (size_t i = 0; i < perSlice; ++i) {
            elapsedMs += blockMs;
            const qint64 nowMs = std::llround(elapsedMs);
            clock->advance(nowMs - advancedMs);
            advancedMs = nowMs;
            const Block &block = blocks[next];
            next = (next + 1) % blocks.size();
            const double cpuStart = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(engine.core.addDataChannelWise(block));
            const auto end = std::chrono::steady_clock::now();
            cpu.push_back((threadCpuSeconds() - cpuStart) * 1e6);
            longestWall = std::max(
                longestWall, std::chrono::duration<double, std::micro>(end - start).count());
        }
        std::sort(cpu.begin(), cpu.end());
        figures.push_back(
            {cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)], cpu.back(), longestWall});
    }
    return figures;
}

void printStartUp(const Shape &shape)
{
    const std::vector<Block> blocks = makeBlocks(shape, signalSeconds, 7, 5);
    const std::vector<SliceFigures> grab = startUp(shape, blocks, true);
    const std::vector<SliceFigures> noGrab = startUp(shape, blocks, false);
    std::printf("\nfrom the first block, %s (thread CPU per block; wall: the longest block's wall "
                "clock)\n%-10s %28s %28s\n%-10s %9s %9s %9s %9s %9s %9s\n",
        shape.name, "signal", "data-grab", "no data-grab", "s", "p99 us", "max us", "wall us",
        "p99 us", "max us", "wall us");
    for (size_t i = 0; i < grab.size(); ++i) {
        char span[32];
        std::snprintf(
            span, sizeof span, "%g-%g", double(i) * startUpSlice, double(i + 1) * startUpSlice);
        std::printf("%-10s %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f\n", span, grab[i].p99Us,
            grab[i].maxUs, grab[i].maxWallUs, noGrab[i].p99Us, noGrab[i].maxUs,
            noGrab[i].maxWallUs);
    }
    std::printf("targets: p99 < 1000 us in every 5 s from the first, no block over 50000 us\n");
}

// The numeric kernels the engine runs, without the engine: its own filter bank (built from the
// montage the engine makes for this device, so the same filters) over the block in a channel
// block of its own, then each channel's samples into a list (reused) and its spectrum analyser.
class KernelsVariant : public Variant
{
public:
    KernelsVariant(const Shape &shape, const std::vector<Block> &blocks)
        : m_shape(shape)
        , m_samples(shape.channels)
    {
        QList<MontageChannel> montage;
        {
            CortexCore core;
            startBenchDevice(core, shape);
            montage = core.getCurrentMontage();
        }
        m_bank.build(montage, shape.rate);
        for (int c = 0; c < shape.channels; ++c) {
            auto analyzer = std::make_unique<SpectrumAnalyzer>();
            for (const SpectrumRhythm &band : {SpectrumRhythm("alpha", 8, 14),
                     SpectrumRhythm("beta", 14, 35), SpectrumRhythm("theta", 4, 8),
                     SpectrumRhythm("delta", 0.5, 4), SpectrumRhythm("gamma", 35, 50)})
                analyzer->addRhythm(band);
            analyzer->setDataFrequency(shape.rate);
            analyzer->setSmoothingWindowPercent(10);
            analyzer->setWindowSize(4);
            analyzer->setWindowStep(0.5);
            m_analyzers.push_back(std::move(analyzer));
        }
        for (; m_next < warmUpBlocks(shape); ++m_next)
            process(blocks[m_next]);
    }

    Figures round(const std::vector<Block> &blocks) override
    {
        return runTimed(m_shape, blocks, m_next, [this](const Block &block) { process(block); });
    }

    QString error() const override
    {
        if (m_bank.channelCount() != m_shape.channels)
            return QStringLiteral("the filter bank does not match the device");
        return {};
    }

private:
    void process(const Block &block)
    {
        const qsizetype n = block.first().size();
        m_block.resize(m_shape.channels, n);
        for (int c = 0; c < m_shape.channels; ++c)
            copySamples(block.at(c).constData(), n, m_block.channel(c));
        m_bank.process(m_block);
        QList<float> *samples = m_samples.data();
        for (int c = 0; c < m_shape.channels; ++c) {
            QList<float> &list = samples[c];
            if (list.size() != n)
                list.resize(n);
            copySamples(m_block.channel(c), n, list.data());
            benchmark::DoNotOptimize(m_analyzers[size_t(c)]->addDataSample(list));
        }
    }

    Shape m_shape;
    FilterBank m_bank;
    ChannelBlock m_block;
    QList<QList<float>> m_samples;
    std::vector<std::unique_ptr<SpectrumAnalyzer>> m_analyzers;
    size_t m_next = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv); // the formula engine (QJSEngine) wants one
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.engine.debug=false"));
    const bool startUpOnly = argc > 1 && std::strcmp(argv[1], "startup") == 0;
    int rounds = 5;
    if (argc > 1 && !startUpOnly)
        rounds = std::max(1, std::atoi(argv[1]));
    printLoad("start");
    // First, while nothing in the process has planned a transform yet, as at the program's start.
    printStartUp(shapes[3]);
    if (startUpOnly) {
        printLoad("end");
        return 0;
    }
    enum { Engine, NoGrab, NoFormula, Kernels, Variants };
    const char *names[] = {"engine", "no data-grab", "no formula", "kernels"};
    std::printf("\n%-32s %-13s %22s %20s %8s %8s %8s %9s\n", "shape", "variant",
        "xRT median (range)", "/kernels (range)", "p50 us", "p99 us", "max us", "us/ch/s");
    for (const Shape &shape : shapes) {
        const std::vector<Block> blocks = makeBlocks(shape, signalSeconds, 7, 5);
        std::array<std::unique_ptr<Variant>, Variants> variants;
        variants[Engine] = std::make_unique<EngineVariant>(shape, blocks, true, true);
        variants[NoGrab] = std::make_unique<EngineVariant>(shape, blocks, false, true);
        variants[NoFormula] = std::make_unique<EngineVariant>(shape, blocks, true, false);
        variants[Kernels] = std::make_unique<KernelsVariant>(shape, blocks);
        std::array<std::vector<Figures>, Variants> figures;
        for (int r = 0; r < rounds; ++r) {
            for (int v = 0; v < Variants; ++v)
                figures[size_t(v)].push_back(variants[size_t(v)]->round(blocks));
        }
        for (int v = 0; v < Variants; ++v) {
            const QString error = variants[size_t(v)]->error();
            if (!error.isEmpty()) {
                std::printf("%s, %s: %s\n", shape.name, names[v], qPrintable(error));
                continue;
            }
            std::vector<double> rates, ratios, p50, p99, worst;
            for (int r = 0; r < rounds; ++r) {
                const Figures &run = figures[size_t(v)][size_t(r)];
                rates.push_back(run.realTimeFactor);
                ratios.push_back(figures[Kernels][size_t(r)].realTimeFactor / run.realTimeFactor);
                p50.push_back(run.medianUs);
                p99.push_back(run.p99Us);
                worst.push_back(run.maxUs);
            }
            const Spread rate = spreadOf(rates), ratio = spreadOf(ratios);
            char rateText[64], ratioText[64];
            std::snprintf(
                rateText, sizeof rateText, "%.0f (%.0f-%.0f)", rate.median, rate.low, rate.high);
            std::snprintf(ratioText, sizeof ratioText, "%.2f (%.2f-%.2f)", ratio.median, ratio.low,
                ratio.high);
            std::printf("%-32s %-13s %22s %20s %8.1f %8.1f %8.1f %9.2f\n", shape.name, names[v],
                rateText, ratioText, spreadOf(p50).median, spreadOf(p99).median,
                spreadOf(worst).median, 1e6 / (rate.median * shape.channels));
            if (v == Engine) {
                std::printf("%-32s %-13s p99 us of every round:", "", "");
                for (double value : p99)
                    std::printf(" %.0f", value);
                std::printf("\n");
            }
        }
    }
    std::printf("xRT: seconds of signal per second of thread CPU, median of %d alternated rounds "
                "(range: slowest-fastest); /kernels: the variant's CPU time / the kernels' in the "
                "same round; latencies: wall clock, median round; us/ch/s: CPU per channel per "
                "second of signal.\ntargets: (a) engine >= 1000 xRT, p99 < 1000 us; (a) engine "
                "and no data-grab /kernels <= 1.3; (c) /kernels <= 3; (d) us/ch/s within 1.15x "
                "of (a), p99 < 1000 us in every round.\n",
        rounds);
    printLoad("end");
    return 0;
}
