// One hour of 32 channels at 1000 Hz written to EDF+ and read back, next to a plain sequential
// write and read of the same number of bytes in the same folder (the disk's own limit).
// Targets: the EDF+ write with fsync within 1.5x of the plain write with fsync (alternated rounds,
// below); reading every channel in one pass over the data records (10 s of all channels at a
// time) within 5x of a raw read of the same file.
// Reading channel by channel passes over the file once per channel and is shown for comparison.
// The crash-safe writer (header count kept current, annotations written as they come) is set
// beside the EDF engine's own block write of the same records (EDFlib, which completes the
// header only at close), the way recordings were written before.
// The writes run twice: /sync:0 ends when the data are in the page cache, /sync:1 when they are
// on the disk (fsync), which is the disk's limit proper.
//
//   build-rel/bench/bench_edffiles [--benchmark_filter=Write]
//
// The figure for the write (EDF+ hour with fsync against a plain write + fsync of the same bytes)
// comes from alternated rounds in one process, which cancel the drift of a shared machine:
//
//   taskset -c 3 build-rel/bench/bench_edffiles --rounds=15 [--sync=0]
//
// Each round writes the plain file and the EDF+ file once, in turns (the order swapped every
// round), each from a settled disk (files removed and the file system synced outside the time);
// it prints the medians with their ranges, the median of the rounds' ratios and the load average
// at start and end.
// BM_SampleConversion measures the writer's sample conversion alone in each of its instruction
// forms (1 SSE2, 2 AVX, 3 AVX-512), in the writer's call pattern.
// The files go to a temporary folder below $TMPDIR (or /tmp); 230 MB each.

#include "signal/edfplusformat.h"
#include "signal/edfreader.h"
#include "signal/edfwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "benchrounds.h"

#include <benchmark/benchmark.h>
#include <edflib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace BenchRounds;
constexpr int channels = 32;
constexpr int rate = 1000;
constexpr int seconds = 3600;
constexpr int blockSamples = 50; // a device block: 50 ms per channel
constexpr qint64 sampleBytes = qint64(channels) * rate * seconds * 2; // EDF samples: 16 bit

QTemporaryDir &folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvex-bench-XXXXXX"));
    return dir;
}

QString edfPath()
{
    return folder().filePath(QStringLiteral("hour.edf"));
}

QString plainPath()
{
    return folder().filePath(QStringLiteral("hour.bin"));
}

// One block of every channel, a different sine per channel, in the channel-wise layout the
// engine hands to the writer.
QList<QList<float>> makeBlock(int index)
{
    QList<QList<float>> block(channels, QList<float>(blockSamples));
    for (int c = 0; c < channels; ++c)
        for (int j = 0; j < blockSamples; ++j)
            block[c][j] = float(50.0 * std::sin(0.01 * (c + 1) * (index * blockSamples + j)));
    return block;
}

void writeEdfHour()
{
    QList<QString> names;
    for (int c = 0; c < channels; ++c)
        names.append(QStringLiteral("Ch%1").arg(c + 1));
    EDFWriter writer(edfPath(), names, rate);
    // A few distinct blocks reused: the cost measured is the writer's, not the generator's.
    QList<QList<QList<float>>> blocks;
    for (int i = 0; i < 20; ++i)
        blocks.append(makeBlock(i));
    const int count = seconds * rate / blockSamples;
    for (int i = 0; i < count; ++i)
        writer.writeData(blocks.at(i % blocks.size()));
    writer.close();
}

// The same hour through EDFlib's block write: samples converted as the writer converts them
// (negated, one digital step of 65534/65535 uV), one record per call.
void writeEdfLibHour()
{
    const int handle = edfopen_file_writeonly(
        QFile::encodeName(edfPath()).constData(), EDFLIB_FILETYPE_EDFPLUS, channels);
    if (handle < 0)
        return;
    for (int c = 0; c < channels; ++c) {
        edf_set_samplefrequency(handle, c, rate);
        edf_set_physical_maximum(handle, c, 32767.0);
        edf_set_physical_minimum(handle, c, -32767.0);
        edf_set_digital_maximum(handle, c, 32767);
        edf_set_digital_minimum(handle, c, -32768);
        edf_set_physical_dimension(handle, c, "uV");
        edf_set_label(handle, c, QByteArray("Ch" + QByteArray::number(c + 1)).constData());
    }
    QList<QList<QList<float>>> blocks;
    for (int i = 0; i < 20; ++i)
        blocks.append(makeBlock(i));
    constexpr double inverseStep = 65535.0 / 65534.0;
    QList<qint16> record(qsizetype(channels) * rate);
    int fill = 0;
    const int count = seconds * rate / blockSamples;
    for (int i = 0; i < count; ++i) {
        const QList<QList<float>> &block = blocks.at(i % blocks.size());
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < blockSamples; ++j)
                record[c * rate + fill + j] = qint16(
                    int(std::clamp(-double(block[c][j]), -32767.0, 32767.0) * inverseStep - 0.5));
        fill += blockSamples;
        if (fill == rate) {
            edf_blockwrite_digital_short_samples(handle, record.data());
            fill = 0;
        }
    }
    edfclose_file(handle);
}

bool syncFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && ::fsync(file.handle()) == 0;
}

// Every run starts without the file, so that no run pays for dropping the last one's pages.
void removeOutside(benchmark::State &state, const QString &path)
{
    state.PauseTiming();
    QFile::remove(path);
    state.ResumeTiming();
}

void BM_EdfPlusWriteHour(benchmark::State &state)
{
    for (auto _ : state) {
        removeOutside(state, edfPath());
        writeEdfHour();
        if (state.range(0) != 0 && !syncFile(edfPath()))
            state.SkipWithError("fsync failed");
    }
    state.SetBytesProcessed(state.iterations() * sampleBytes);
}

void BM_EdfLibWriteHour(benchmark::State &state)
{
    for (auto _ : state) {
        removeOutside(state, edfPath());
        writeEdfLibHour();
        if (state.range(0) != 0 && !syncFile(edfPath()))
            state.SkipWithError("fsync failed");
    }
    state.SetBytesProcessed(state.iterations() * sampleBytes);
}

// The disk's limit: the same bytes in chunks of one EDF data record (32 channels x 1000 samples
// x 2 bytes), then fsync when sync.
bool writePlainHour(bool sync)
{
    static const QByteArray chunk(channels * rate * 2, '\x5a');
    QFile file(plainPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int s = 0; s < seconds; ++s)
        file.write(chunk);
    file.flush();
    const bool synced = !sync || ::fsync(file.handle()) == 0;
    file.close();
    return synced;
}

void BM_PlainWriteSameBytes(benchmark::State &state)
{
    for (auto _ : state) {
        removeOutside(state, plainPath());
        if (!writePlainHour(state.range(0) != 0))
            state.SkipWithError("cannot write the file");
    }
    state.SetBytesProcessed(state.iterations() * sampleBytes);
}

// The sample conversion alone, in the writer's call pattern (one channel's 50-sample run at a
// time), in each of its forms: samples per second.
void BM_SampleConversion(benchmark::State &state)
{
    const auto kernel = EDFPlusFormat::SampleKernel(state.range(0));
    if (!EDFPlusFormat::hasSampleKernel(kernel)) {
        state.SkipWithError("this processor lacks these instructions");
        return;
    }
    QList<QList<QList<float>>> blocks;
    for (int i = 0; i < 20; ++i)
        blocks.append(makeBlock(i));
    QList<qint16> record(qsizetype(channels) * rate);
    int fill = 0;
    int b = 0;
    for (auto _ : state) {
        const QList<QList<float>> &block = blocks.at(b);
        for (int c = 0; c < channels; ++c) {
            EDFPlusFormat::storeSamples(
                block.at(c).constData(), blockSamples, record.data() + c * rate + fill, kernel);
        }
        fill = (fill + blockSamples) % rate;
        b = (b + 1) % blocks.size();
        benchmark::DoNotOptimize(record.data());
    }
    state.SetItemsProcessed(state.iterations() * channels * blockSamples);
}

// Runs read(reader, checksum) on a freshly opened reader of the hour file per iteration.
template <typename Read> void readEdfHour(benchmark::State &state, Read read)
{
    if (!QFile::exists(edfPath()))
        writeEdfHour();
    double checksum = 0;
    for (auto _ : state) {
        EDFReader reader(edfPath());
        if (!reader.open()) {
            state.SkipWithError("cannot open the EDF file");
            return;
        }
        if (!read(reader, checksum)) {
            state.SkipWithError("read failed");
            return;
        }
        reader.close();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(state.iterations() * sampleBytes);
}

void BM_EdfPlusReadChannelByChannel(benchmark::State &state)
{
    readEdfHour(state, [](EDFReader &reader, double &checksum) {
        const unsigned length = reader.lengthSamples();
        for (int c = 0; c < reader.channelAmount(); ++c)
            checksum += reader.getChannelData(unsigned(c), 0, length).constLast();
        return true;
    });
}

void BM_EdfPlusReadOnePass(benchmark::State &state)
{
    readEdfHour(state, [](EDFReader &reader, double &checksum) {
        constexpr unsigned window = 10 * rate;
        QList<double> values(qsizetype(channels) * window);
        const unsigned length = reader.lengthSamples();
        for (unsigned start = 0; start < length; start += window) {
            if (reader.getBuffData(start, window, values.data()) != 0)
                return false;
            checksum += values.constLast();
        }
        return true;
    });
}

// Reads the file sequentially in pieces of the given size, once per iteration.
void readRaw(benchmark::State &state, const QString &path, qsizetype pieceBytes)
{
    qint64 total = 0;
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the file");
            return;
        }
        QByteArray piece(pieceBytes, Qt::Uninitialized);
        qint64 read = 0;
        while ((read = file.read(piece.data(), piece.size())) > 0)
            total += read;
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(state.iterations() * sampleBytes);
}

// The EDF+ file itself read sequentially in 1 MB pieces: the reference for the one-pass read.
void BM_RawReadSameFile(benchmark::State &state)
{
    if (!QFile::exists(edfPath()))
        writeEdfHour();
    readRaw(state, edfPath(), 1 << 20);
}

void BM_PlainReadSameBytes(benchmark::State &state)
{
    if (!QFile::exists(plainPath())) {
        QFile file(plainPath());
        file.open(QIODevice::WriteOnly);
        const QByteArray chunk(channels * rate * 2, '\x5a');
        for (int s = 0; s < seconds; ++s)
            file.write(chunk);
    }
    readRaw(state, plainPath(), channels * rate * 2);
}
} // namespace

BENCHMARK(BM_PlainWriteSameBytes)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_EdfPlusWriteHour)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_EdfLibWriteHour)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SampleConversion)
    ->ArgName("kernel")
    ->Arg(int(EDFPlusFormat::SampleKernel::Baseline))
    ->Arg(int(EDFPlusFormat::SampleKernel::Avx))
    ->Arg(int(EDFPlusFormat::SampleKernel::Avx512));
BENCHMARK(BM_PlainReadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EdfPlusReadChannelByChannel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_RawReadSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EdfPlusReadOnePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

namespace {
// Both files gone and the file system's own work done, outside the time of either side.
void settleDisk()
{
    QFile::remove(edfPath());
    QFile::remove(plainPath());
    const int fd = ::open(QFile::encodeName(folder().path()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printSeries(const char *name, const std::vector<double> &values, int decimals)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%-28s median %8.*f   range %8.*f ... %8.*f\n", name, decimals, median(values),
        decimals, *low, decimals, *high);
}

// Plain write and EDF+ write in alternated rounds; times in ms.
int runAlternatedRounds(int rounds, bool sync)
{
    std::printf("load average at start: %s\n", loadAverage().c_str());
    std::printf("%d rounds, sync %d, 1 h x %d ch x %d Hz (%lld sample bytes), folder %s\n", rounds,
        int(sync), channels, rate, static_cast<long long>(sampleBytes),
        qPrintable(folder().path()));
    std::vector<double> plain, edf, ratios;
    auto timed = [](auto &&write) {
        settleDisk();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = write();
        const std::chrono::duration<double, std::milli> took
            = std::chrono::steady_clock::now() - start;
        return ok ? took.count() : -1.0;
    };
    auto plainRound = [&] { return timed([sync] { return writePlainHour(sync); }); };
    auto edfRound = [&] {
        return timed([sync] {
            writeEdfHour();
            return !sync || syncFile(edfPath());
        });
    };
    for (int r = 0; r < rounds; ++r) {
        double p = 0, e = 0;
        if (r % 2 == 0) {
            p = plainRound();
            e = edfRound();
        } else {
            e = edfRound();
            p = plainRound();
        }
        if (p <= 0 || e <= 0) {
            std::fprintf(stderr, "a write failed in round %d\n", r + 1);
            return 1;
        }
        plain.push_back(p);
        edf.push_back(e);
        ratios.push_back(e / p);
        std::printf("round %2d: plain %8.1f ms  edf+ %8.1f ms  ratio %.2f\n", r + 1, p, e, e / p);
    }
    settleDisk();
    printSeries("plain write (ms)", plain, 1);
    printSeries("EDF+ write (ms)", edf, 1);
    printSeries("ratio EDF+ / plain", ratios, 2);
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    int rounds = 0;
    bool sync = true;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--sync=", 7) == 0)
            sync = std::atoi(argv[i] + 7) != 0;
        else
            rest.push_back(argv[i]);
    }
    if (rounds > 0)
        return runAlternatedRounds(rounds, sync);
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
