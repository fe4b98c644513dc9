// The engine's block pipeline with and without a recording of every file (EDF+ of the filtered
// montage, BDF+ of the raw montage, text data, KVD table, spectrum file, log), for the two device
// shapes that write the most: 21 channels at 250 Hz and 32 channels at 1000 Hz. The pipeline runs
// as in use (filters 2 / 40 / 50 Hz, spectra over 4 s every 0.5 s, both indices); the run without
// recording is the reference, in the same process.
//
// Figures: real-time factor (seconds of signal per second of wall-clock time, one thread; wall
// clock because a write may wait for the disk rather than use CPU) and per-block latency (median,
// 99th percentile, maximum). The recording goes to a temporary folder (ORVEX_BENCH_DIR overrides
// it, to measure a real disk instead of a memory file system). Every benchmark runs three
// repetitions; the summary gives the median repetition and the ratio with / without recording.
// BM_Stop times the stop of such a recording, which forces every file to disk, against the same
// stop with the files already on the disk. BM_Repair times the start-up repair of a killed
// recording (its EDF file cut back, 100 annotations put back from the log) with the syncs
// before its mark goes, against the same repair without them, in alternating runs.

#include "enginebenchdata.h"

#include "engine/cortexcore.h"
#include "signal/edfrepair.h"
#include "signal/edfwriter.h"
#include "signal/recordingmark.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Shape shapes[] = {
    {"21 ch, 250 Hz, blocks of 5", 21, 250, 5},
    {"32 ch, 1000 Hz, blocks of 20", 32, 1000, 20},
};

constexpr double signalSeconds = 20; // the blocks cycle through this much signal
constexpr double warmUpSeconds = 5; // the analysers' windows are full before the timing
constexpr double timedSeconds = 60; // signal recorded by one repetition

std::map<std::string, std::vector<Figures>> results;

// A temporary folder for the recording, under ORVEX_BENCH_DIR when set.
std::unique_ptr<QTemporaryDir> benchFolder(const char *name)
{
    const QByteArray folder = qgetenv("ORVEX_BENCH_DIR");
    return std::make_unique<QTemporaryDir>(folder.isEmpty() ? QString()
                                                            : QString::fromLocal8Bit(folder)
                + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("-XXXXXX"));
}

void BM_Pipeline(benchmark::State &state)
{
    const Shape &shape = shapes[state.range(0)];
    const bool recording = state.range(1) != 0;
    const std::vector<Block> blocks = makeBlocks(shape, signalSeconds, 11, 0);

    const std::unique_ptr<QTemporaryDir> dir = benchFolder("rec");
    CortexCore core;
    core.setDataFolder(dir->path() + QLatin1Char('/'));
    startBenchDevice(core, shape);
    core.startSpectrumCalculation(4, 0.5, 10);
    QList<int> all;
    for (int c = 0; c < shape.channels; ++c)
        all.append(c);
    for (int index : {0, 1})
        core.startMetaIndexMetering(index, all, 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);

    const size_t warmUpBlocks = size_t(warmUpSeconds * shape.rate / shape.blockSamples);
    for (size_t i = 0; i < warmUpBlocks; ++i)
        core.addDataChannelWise(blocks[i % blocks.size()]);

    const size_t timedBlocks = size_t(timedSeconds * shape.rate / shape.blockSamples);
    std::vector<double> latencies;
    latencies.reserve(timedBlocks);
    size_t next = warmUpBlocks;
    double wall = 0;
    for (auto _ : state) {
        if (recording) {
            core.enableRecordRawEDF(true);
            core.enableRecordTDF(true);
            core.enableRecordKVD(true);
            core.enableRecordSpectrum(true);
            core.startRecord(QStringLiteral("bench"), true);
            if (!core.isRecording()) {
                state.SkipWithError("the recording did not start");
                return;
            }
        }
        latencies.clear();
        const auto runStart = std::chrono::steady_clock::now();
        for (size_t i = 0; i < timedBlocks; ++i) {
            const Block &block = blocks[next];
            next = (next + 1) % blocks.size();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(core.addDataChannelWise(block));
            const auto end = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
        if (recording)
            core.stopRecord();
    }
    results[std::string(recording ? "rec " : "plain ") + shape.name].push_back(
        recordFigures(state, timedSeconds * double(state.iterations()) / wall, latencies));
}

// Second argument: 0 without a recording (the reference), 1 recording every file.
BENCHMARK(BM_Pipeline)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The stop of a recording of every file after 60 s of the larger shape: the files are forced to
// disk (fsync) before their mark goes. The reference is the same stop with the recording's
// writes already on the disk (syncfs just before it, untimed), which leaves the stop its closes
// and fsyncs that find nothing to write; the difference is the cost of the syncs.
std::map<bool, std::vector<double>> stopMs;

void BM_Stop(benchmark::State &state)
{
    const bool synced = state.range(0) != 0;
    const Shape &shape = shapes[1];
    const std::vector<Block> blocks = makeBlocks(shape, signalSeconds, 11, 0);
    const std::unique_ptr<QTemporaryDir> dir = benchFolder("stop");
    CortexCore core;
    core.setDataFolder(dir->path() + QLatin1Char('/'));
    core.setRecordingWaitMs(120000); // the whole stop is timed, however slow the disk
    startBenchDevice(core, shape);
    core.startSpectrumCalculation(4, 0.5, 10);
    core.enableRecordRawEDF(true);
    core.enableRecordTDF(true);
    core.enableRecordKVD(true);
    core.enableRecordSpectrum(true);
    const size_t recordedBlocks = size_t(timedSeconds * shape.rate / shape.blockSamples);
    for (auto _ : state) {
        state.PauseTiming();
        core.startRecord(QStringLiteral("stop"), true);
        if (!core.isRecording()) {
            state.SkipWithError("the recording did not start");
            return;
        }
        for (size_t i = 0; i < recordedBlocks; ++i)
            core.addDataChannelWise(blocks[i % blocks.size()]);
        if (synced) {
            // What the writer thread still holds reaches the files first.
            core.addLogItem(1, QStringLiteral("Step"));
            const int fd = ::open(QFile::encodeName(dir->path()).constData(), O_RDONLY);
            QThread::msleep(500);
            ::syncfs(fd);
            ::close(fd);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        core.stopRecord();
        stopMs[synced].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
}

// Argument: 1 with the files on the disk before the stop (the reference).
BENCHMARK(BM_Stop)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// A recording killed after 60 s of 21 channels at 250 Hz: a header count of -1, a broken-off
// last record, 100 of its 200 annotations only in its log, its mark left.
void leaveKilledRecording(const QString &base)
{
    const QString edf = base + QStringLiteral(".edf");
    QByteArray log;
    auto logLine = [&log](qint64 time, const char *type, const QByteArray &value) {
        log += QByteArray::number(time) + '\t' + type + '\t' + value + "\r\n";
    };
    const qint64 start = 1765000000000;
    logLine(start, "Date", "x");
    logLine(start, "Timestamp", QByteArray::number(start));
    {
        EDFWriter writer(edf, 21, 250);
        QList<float> values(21 * 250);
        for (qsizetype i = 0; i < values.size(); ++i)
            values[i] = float(i % 97);
        for (int second = 0; second < 60; ++second)
            writer.writeData(values);
        for (int i = 0; i < 200; ++i) {
            const QByteArray text = "mark " + QByteArray::number(i);
            if (i < 100)
                writer.addAnnotation(QString::fromLatin1(text), i * 250, 0);
            logLine(start + i * 250, "Annotation", text);
            logLine(start + i * 250, "AnnotationPosition", QByteArray::number(i * 250) + " 0");
        }
        writer.close();
    }
    QFile file(edf);
    file.open(QIODevice::ReadWrite);
    file.seek(236);
    file.write(QByteArray("-1").leftJustified(8, ' '));
    file.seek(file.size());
    file.write(QByteArray(50, 'y'));
    file.close();
    QFile logFile(base + QStringLiteral(".log"));
    logFile.open(QIODevice::WriteOnly);
    logFile.write(log);
    logFile.close();
    RecordingMark mark; // left behind as by a kill
    QString error;
    mark.create(base, &error);
}

std::map<bool, std::vector<double>> repairMs;

void BM_Repair(benchmark::State &state)
{
    const bool synced = state.range(0) != 0;
    const std::unique_ptr<QTemporaryDir> dir = benchFolder("repair");
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    options.forceToDisk = synced;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = dir->filePath(QString::number(round++));
        QDir().mkpath(folder);
        leaveKilledRecording(folder + QStringLiteral("/rec"));
        // The setup's own writes go to the disk first, untimed.
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY);
        ::syncfs(fd);
        ::close(fd);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const QList<QString> lines = EDFRepair::repairFolder(folder, options);
        repairMs[synced].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (lines.size() != 1 || QFileInfo::exists(RecordingMark::pathFor(folder + "/rec")))
            state.SkipWithError("the repair did not finish");
    }
}

// Argument: 1 with the syncs. Alternating, so both see the same disk and load.
BENCHMARK(BM_Repair)->Arg(1)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Arg(0)->Iterations(3)->Unit(
    benchmark::kMillisecond);

void printSummary()
{
    std::printf("\n%-30s %10s %10s %8s %10s %10s %10s %10s\n", "shape", "plain xRT", "rec xRT",
        "ratio", "plain p99", "rec p50", "rec p99", "rec max");
    for (const Shape &shape : shapes) {
        const auto plain = results.find(std::string("plain ") + shape.name);
        const auto rec = results.find(std::string("rec ") + shape.name);
        if (plain == results.end() || rec == results.end())
            continue;
        const double plainRt = median(plain->second, &Figures::realTimeFactor);
        const double recRt = median(rec->second, &Figures::realTimeFactor);
        std::printf("%-30s %10.0f %10.0f %8.2f %10.1f %10.1f %10.1f %10.1f\n", shape.name, plainRt,
            recRt, recRt / plainRt, median(plain->second, &Figures::p99Us),
            median(rec->second, &Figures::medianUs), median(rec->second, &Figures::p99Us),
            median(rec->second, &Figures::maxUs));
    }
    std::printf("xRT: seconds of signal per second of wall-clock time (one thread), median of 3 "
                "repetitions; ratio: recording / plain; latencies in us per block, wall clock.\n"
                "targets: rec p99 < 1000 us; ratio >= 0.5.\n");
    if (!stopMs[false].empty() && !stopMs[true].empty()) {
        auto medianOf = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double stop = medianOf(stopMs[false]);
        const double reference = medianOf(stopMs[true]);
        std::printf("\nstop after %.0f s of %s, every file (median of %zu): %.1f ms; with the "
                    "files already on the disk: %.1f ms; the syncs cost %.1f ms (ratio %.2f)\n",
            timedSeconds, shapes[1].name, stopMs[false].size(), stop, reference, stop - reference,
            stop / reference);
    }
    if (!repairMs[false].empty() && !repairMs[true].empty()) {
        auto medianOf = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double with = medianOf(repairMs[true]);
        const double without = medianOf(repairMs[false]);
        std::printf("\nrepair of a killed 60 s recording (21 ch, 250 Hz, 100 annotations put back; "
                    "median of %zu): %.1f ms with the syncs, %.1f ms without; the syncs cost %.1f "
                    "ms (ratio %.2f)\n",
            repairMs[true].size(), with, without, with - without, with / without);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("orvex.engine.debug=false\norvex.foundation.debug=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
