#pragma once

// What the engine benchmarks share: the device shapes, EEG-like blocks, and the figures of one
// repetition (real-time factor and per-block latencies) with the median over repetitions.

#include "engine/cortexcore.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using Block = QList<QList<float>>;

struct Shape
{
    const char *name;
    int channels;
    float rate;
    int blockSamples;
};

// EEG-like: alpha and theta sines (plus beta of betaAmplitude) and noise, different per channel;
// seconds of signal cut into the shape's blocks, the same for the same seed.
inline std::vector<Block> makeBlocks(
    const Shape &shape, double seconds, quint32 seed, double betaAmplitude)
{
    const int total = int(seconds * shape.rate);
    QRandomGenerator random(seed);
    std::vector<QList<float>> channels(size_t(shape.channels));
    for (int c = 0; c < shape.channels; ++c) {
        for (int n = 0; n < total; ++n) {
            const double t = n / double(shape.rate);
            double value = 15 * std::sin(2 * std::numbers::pi * 10 * t + c)
                + 8 * std::sin(2 * std::numbers::pi * 6 * t);
            if (betaAmplitude != 0)
                value += betaAmplitude * std::sin(2 * std::numbers::pi * 21 * t);
            channels[size_t(c)].append(float(value + 10 * (random.generateDouble() - 0.5)));
        }
    }
    std::vector<Block> blocks;
    for (int first = 0; first + shape.blockSamples <= total; first += shape.blockSamples) {
        Block block;
        for (const QList<float> &channel : channels)
            block.append(channel.mid(first, shape.blockSamples));
        blocks.push_back(block);
    }
    return blocks;
}

// Starts core on a device of the shape, one montage channel per device channel, with the engine's
// own filters (2 Hz high-pass, 40 Hz low-pass, 50 Hz notch).
inline void startBenchDevice(CortexCore &core, const Shape &shape)
{
    QList<MontageChannel> montage;
    for (int c = 0; c < shape.channels; ++c)
        montage.append(MontageChannel(QStringLiteral("E%1").arg(c), c, -1, 0, 0, 0, 1, 1, 0));
    DeviceInfo device;
    device.name = QStringLiteral("Bench");
    device.model = QStringLiteral("Orvex");
    device.channelCount = shape.channels;
    device.channelModes.insert(shape.channels, shape.rate);
    core.startDevice(device, montage, shape.channels);
}

struct Figures
{
    double realTimeFactor = 0;
    double medianUs = 0;
    double p99Us = 0;
    double maxUs = 0;
};

// The figures of one repetition from its block latencies (µs, sorted here) and its real-time
// factor; also shown as the benchmark's counters.
inline Figures recordFigures(
    benchmark::State &state, double realTimeFactor, std::vector<double> &latencies)
{
    std::sort(latencies.begin(), latencies.end());
    Figures figures;
    figures.realTimeFactor = realTimeFactor;
    figures.medianUs = latencies[latencies.size() / 2];
    figures.p99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    figures.maxUs = latencies.back();
    state.counters["realtime_x"] = figures.realTimeFactor;
    state.counters["p50_us"] = figures.medianUs;
    state.counters["p99_us"] = figures.p99Us;
    state.counters["max_us"] = figures.maxUs;
    return figures;
}

// The median repetition of one figure.
inline double median(const std::vector<Figures> &runs, double Figures::*figure)
{
    std::vector<double> values;
    for (const Figures &run : runs)
        values.push_back(run.*figure);
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
