// The time a large sample reply holds the GUI thread: rawdata of 32 channels at 1000 Hz with a
// storage time of 60 s (1.92 million values), built by the command (the "data" key), and then
// written as the compact JSON text the server sends. The engine's own copy of the buffers
// (getRawData) is the reference measured in the same run. Also stoprecord of a 10-minute recording
// of 8 channels at 250 Hz (closing the files, reading them and encoding them in Base64).
//
//   bench_apicommands --benchmark_repetitions=3

#include "api/recordingcommands.h"
#include "api/samplecommands.h"
#include "tests/api/fakeapicontext.h"
#include "tests/engine/cortexcorefixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace {

constexpr int kChannels = 32;
constexpr float kRate = 1000;
constexpr int kStorageSeconds = 60;

// One engine with full buffers, shared by the benchmarks.
FakeApiContext &filledContext()
{
    static FakeApiContext *context = [] {
        auto *c = new FakeApiContext;
        CortexCore *core = c->engine.get();
        core->setStorageTimeSeconds(kStorageSeconds);
        cortexfixtures::setUp(*core, kChannels, kRate);
        for (int second = 0; second < kStorageSeconds; ++second)
            core->addDataChannelWise(cortexfixtures::sine(
                kChannels, int(kRate), qint64(second) * int(kRate), kRate, 10, 50));
        return c;
    }();
    return *context;
}

void BM_EngineCopy(benchmark::State &state)
{
    CortexCore *core = filledContext().engine.get();
    for (auto _ : state) {
        const QList<QList<float>> data = core->getRawData();
        benchmark::DoNotOptimize(data.size());
    }
    state.counters["values"]
        = double(core->getRawData().size()) * core->getRawData().first().size();
}

void BM_RawDataReply(benchmark::State &state)
{
    FakeApiContext &context = filledContext();
    RawData command(&context, nullptr, nullptr);
    QMap<QString, QString> args;
    for (auto _ : state) {
        QJsonObject reply;
        command.processNodeCommand(context.engine.get(), Referrer::HTTP, reply, args);
        benchmark::DoNotOptimize(reply.size());
    }
}

void BM_RawDataReplyAsText(benchmark::State &state)
{
    FakeApiContext &context = filledContext();
    RawData command(&context, nullptr, nullptr);
    QMap<QString, QString> args;
    qsizetype bytes = 0;
    for (auto _ : state) {
        QJsonObject reply;
        command.processNodeCommand(context.engine.get(), Referrer::HTTP, reply, args);
        const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["reply_bytes"] = double(bytes);
}

void BM_StopRecordReply(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const float rate = float(state.range(1));
    const int seconds = int(state.range(2));
    QTemporaryDir dir;
    FakeApiContext context;
    CortexCore *core = context.engine.get();
    core->setDataFolder(dir.path() + QLatin1Char('/'));
    cortexfixtures::setUp(*core, channels, rate);
    StopRecord command(&context, nullptr, nullptr);
    QMap<QString, QString> args;
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core->startRecord(QStringLiteral("bench"), true);
        for (int second = 0; second < seconds; ++second)
            core->addDataChannelWise(cortexfixtures::sine(
                channels, int(rate), qint64(second) * int(rate), rate, 10, 50));
        state.ResumeTiming();
        QJsonObject reply;
        command.processNodeCommand(core, Referrer::WEB_SOCKET, reply, args);
        bytes = QJsonDocument(reply).toJson(QJsonDocument::Compact).size();
    }
    state.counters["reply_bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_StopRecordReply)
    ->Args({8, 250, 600})
    ->Args({32, 1000, 600})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EngineCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawDataReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawDataReplyAsText)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
