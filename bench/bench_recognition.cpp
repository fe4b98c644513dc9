// The classifier's training (standardisation, PCA per channel, FLD, k nearest neighbours and
// the self-check) on 4 states x 14 windows x 8 channels x 90 bins, as the recogniser trains on
// 2 s windows at 125 Hz. The reference, in the same run: scikit-learn doing the equivalent
// fit (bench/sklearn_training.py, one BLAS thread), when /usr/bin/python3 has it.

#include "recognition/portalpreprocessor.h"
#include "recognition/portalprocessor.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int States = 4;
constexpr int Windows = 14;
constexpr int Channels = 8;
constexpr int Bins = 90;

double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.cbegin(), values.cend());
}

// The recipe of the reference script: each state raises its own bins in every channel.
QList<float> windowFeatures(QRandomGenerator &random, int state)
{
    QList<float> features;
    features.reserve(Channels * Bins);
    for (int c = 0; c < Channels; ++c) {
        for (int b = 0; b < Bins; ++b) {
            const double level = 1.0 + ((b / 6) % 4 == state % 4 ? 1.0 : 0.0) + 0.1 * c;
            features.append(float(level * (0.6 + 0.8 * random.generateDouble())));
        }
    }
    return features;
}

double g_fastestSeconds = 0;

void BM_TrainClassifier(benchmark::State &state)
{
    QRandomGenerator random(1);
    QList<QPair<QList<float>, int>> samples;
    for (int s = 1; s <= States; ++s) {
        for (int w = 0; w < Windows; ++w)
            samples.append({windowFeatures(random, s), s});
    }
    double best = 1e30;
    bool trained = true;
    for (auto _ : state) {
        state.PauseTiming();
        PortalProcessor processor(
            4, 3.0f, 10, 0.7f, Channels, PortalPreprocessor::CanyonKnnIndepChan);
        for (const auto &sample : samples)
            processor.addTrainingSample({sample.first}, sample.second);
        bool outcome = false;
        QObject::connect(&processor, &PortalProcessor::getTrainProcessResult,
            [&outcome](bool result) { outcome = result; });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        processor.runSlot();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        trained = trained && outcome;
    }
    if (!trained)
        state.SkipWithError("training failed");
    g_fastestSeconds = best;
}
BENCHMARK(BM_TrainClassifier)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Seconds of scikit-learn's fastest run, or a negative value when it cannot run here.
double scikitLearnSeconds()
{
    const std::string command = "/usr/bin/python3 " ORVEX_SOURCE_DIR "/bench/sklearn_training.py "
        + std::to_string(States) + " " + std::to_string(Windows) + " " + std::to_string(Channels)
        + " " + std::to_string(Bins) + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? std::atof(line) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.recognition.debug=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double reference = scikitLearnSeconds();
    if (reference <= 0) {
        std::printf("scikit-learn reference: not available (python3-sklearn missing)\n");
        return 0;
    }
    std::printf("Training, %d states x %d windows x %d channels x %d bins, fastest run:\n", States,
        Windows, Channels, Bins);
    std::printf("  ours          %9.3f ms\n", g_fastestSeconds * 1e3);
    std::printf("  scikit-learn  %9.3f ms (PCA + LDA + kNN fit and self-check)\n", reference * 1e3);
    std::printf("  ratio ours / scikit-learn: %.2f\n", g_fastestSeconds / reference);
    return 0;
}
