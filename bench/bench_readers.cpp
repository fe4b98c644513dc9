// Loading generated recording files of 5 and 20 MB: the numeric table (text and typed form),
// the text data file and the spectrum file, next to a plain read of the same bytes (the disk and
// page cache's own cost). Counters: MB/s of file, and the memory the loaded object holds and the
// growth of the resident set while it is alive, both as a multiple of the file size. Time should
// grow in proportion to the size (compare the /5 and /20 rows) and memory stay within a small
// multiple of the file. A last pair reads a text data file of 50,000 columns channel-wise.
//
//   build-rel/bench/bench_readers [--benchmark_filter=Table]
// The files go to a temporary folder below $TMPDIR (or /tmp).

#include "signal/numerictablecsv.h"
#include "signal/spectrumfile.h"
#include "signal/textdatafile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvex-bench-XXXXXX"));
    return dir;
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return status.readAll().split(' ').value(1).toLongLong() * 4096;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A KVD-like table: a time, 6 values per channel for 8 channels, 7 indices.
QByteArray tableText(qint64 bytes)
{
    QByteArray text = "timestamp;";
    for (int c = 0; c < 55; ++c)
        text += "v" + QByteArray::number(c) + ';';
    text += '\n';
    for (qint64 row = 0; text.size() < bytes; ++row) {
        text += QByteArray::number(1700000000000LL + row * 100) + ';';
        for (int c = 0; c < 55; ++c)
            text += QByteArray::number((row * 7 + c) % 10000 / 100.0, 'f', 2) + ';';
        text += '\n';
    }
    return text;
}

QByteArray tableTyped(qint64 bytes)
{
    QByteArray typed = "[Binary]\na;b;c;d;\nint64;float;double;int16;\n8;4;8;2;\n";
    char row[22];
    for (qint64 r = 0; typed.size() < bytes; ++r) {
        qToBigEndian(qint64(r), row);
        qToBigEndian(float(r) / 3, row + 8);
        qToBigEndian(double(r) / 7, row + 12);
        qToBigEndian(qint16(r), row + 20);
        typed.append(row, sizeof row);
    }
    return typed;
}

QByteArray textData(qint64 bytes, int channels)
{
    QByteArray text = "Frequency;250.00;Samples;00000000\r\n";
    for (int c = 0; c < channels; ++c)
        text += (c ? ";C" : "C") + QByteArray::number(c);
    text += "\r\n";
    for (qint64 line = 0; text.size() < bytes; ++line) {
        for (int c = 0; c < channels; ++c) {
            if (c)
                text += ';';
            text += QByteArray::number(((line + c) % 2000 - 1000) / 10.0, 'f', 2);
        }
        text += "\r\n";
    }
    return text;
}

QByteArray spectrum(qint64 bytes)
{
    constexpr int channels = 8;
    constexpr int values = 129;
    QByteArray data = "QLVT";
    char counts[16];
    const qint64 recordSize = 8 + 2 * channels * values;
    qToBigEndian(qint32(bytes / recordSize), counts);
    qToBigEndian(qint32(channels), counts + 4);
    qToBigEndian(qint32(values), counts + 8);
    qToBigEndian(quint32(0), counts + 12);
    data.append(counts, sizeof counts);
    QByteArray record(recordSize, Qt::Uninitialized);
    for (qint64 r = 0; r < bytes / recordSize; ++r) {
        qToBigEndian(r * 500, record.data());
        for (int v = 0; v < channels * values; ++v)
            qToBigEndian(quint16((r + v) % 20000), record.data() + 8 + 2 * v);
        data += record;
    }
    return data;
}

// The file of a kind and size, made once.
QString fixture(const QString &kind, qint64 megabytes)
{
    static std::map<QString, QString> made;
    const QString key = kind + QString::number(megabytes);
    if (made.count(key))
        return made[key];
    const qint64 bytes = megabytes << 20;
    QByteArray content;
    if (kind == QLatin1String("table"))
        content = tableText(bytes);
    else if (kind == QLatin1String("typed"))
        content = tableTyped(bytes);
    else if (kind == QLatin1String("tdf"))
        content = textData(bytes, 8);
    else if (kind == QLatin1String("wide"))
        content = textData(bytes, 50000);
    else
        content = spectrum(bytes);
    const QString path = folder().filePath(key);
    writeFile(path, content);
    made[key] = path;
    return path;
}

void report(benchmark::State &state, const QString &path, qint64 held, qint64 grown)
{
    const double size = double(QFile(path).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["held_x_file"] = double(held) / size;
    state.counters["rss_growth_x_file"] = double(grown) / size;
}

void BM_PlainRead(benchmark::State &state)
{
    const QString path = fixture(QStringLiteral("table"), state.range(0));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll().size());
    }
    report(state, path, 0, 0);
}

// What a load leaves: the bytes the object holds and the resident set while it is still alive.
struct Loaded
{
    qint64 held = 0;
    qint64 resident = 0;
};

template <typename Load> void measure(benchmark::State &state, const QString &path, Load load)
{
    Loaded loaded;
    qint64 grown = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        loaded = load(path);
        // The first load shows the growth; later ones reuse the memory the allocator kept.
        grown = std::max(grown, loaded.resident - before);
    }
    report(state, path, loaded.held, grown);
}

void BM_TableText(benchmark::State &state)
{
    measure(state, fixture(QStringLiteral("table"), state.range(0)), [](const QString &path) {
        NumericTableCSV table;
        table.load(path);
        return Loaded {table.memoryUsage(), residentBytes()};
    });
}

void BM_TableTyped(benchmark::State &state)
{
    measure(state, fixture(QStringLiteral("typed"), state.range(0)), [](const QString &path) {
        NumericTableCSV table;
        table.load(path);
        return Loaded {table.memoryUsage(), residentBytes()};
    });
}

void BM_TextDataFile(benchmark::State &state)
{
    measure(state, fixture(QStringLiteral("tdf"), state.range(0)), [](const QString &path) {
        TextDataFile file(path);
        file.openForRead();
        benchmark::DoNotOptimize(file.readChannel(0, 0, file.sampleCount()).size());
        return Loaded {file.memoryUsage(), residentBytes()};
    });
}

void BM_SpectrumFile(benchmark::State &state)
{
    measure(state, fixture(QStringLiteral("spectrum"), state.range(0)), [](const QString &path) {
        SpectrumFile file(path, true);
        return Loaded {file.memoryUsage(), residentBytes()};
    });
}

// 50,000 columns: every line read once, whatever the number of channels.
void BM_TextDataFileWideChannelWise(benchmark::State &state)
{
    measure(state, fixture(QStringLiteral("wide"), state.range(0)), [](const QString &path) {
        TextDataFile file(path);
        file.openForRead();
        benchmark::DoNotOptimize(file.readChannelWise(0, file.sampleCount()).size());
        return Loaded {file.memoryUsage(), residentBytes()};
    });
}

} // namespace

// Residency is measured inside each iteration, so every benchmark runs a few whole loads.
BENCHMARK(BM_PlainRead)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableText)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableTyped)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextDataFile)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectrumFile)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextDataFileWideChannelWise)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
