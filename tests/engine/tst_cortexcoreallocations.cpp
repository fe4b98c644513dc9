// The engine's steady state allocates nothing of its own: after warm-up, every heap allocation of
// a block is one of the lists handed out with the block's result (which must have storage of
// their own) or, once per window step, the new spectra. This test executable counts the calling
// thread's allocations: under AddressSanitizer or ThreadSanitizer through the sanitizer's hooks,
// otherwise by wrapping glibc's malloc, calloc and realloc.

#include "cortexcorefixtures.h"
#include "engine/cortexcore.h"
#include "engine/devices/manualdeviceclock.h"
#include "signal/customrhythmalgorithm.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <cstddef>
#include <memory>

namespace {

thread_local bool counting = false;
thread_local long long counted = 0;

inline void noteAllocation()
{
    if (counting)
        ++counted;
}

void startCounting()
{
    counted = 0;
    counting = true;
}

long long stopCounting()
{
    counting = false;
    return counted;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void *, size_t), void (*freeHook)(const volatile void *));

namespace {

void onMalloc(const volatile void *, size_t)
{
    noteAllocation();
}

void onFree(const volatile void *)
{ }

bool installCounter()
{
    return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}

} // namespace

#else

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);

void *malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}
}

namespace {

bool installCounter()
{
    return true;
}

} // namespace

#endif

using namespace cortexfixtures;

namespace {

// The lists a result hands out, each with storage of its own: the outer lists and every
// non-empty inner list, and the rhythm maps (one allocation for the map, one per entry).
long long handedOutLists(const CortexDataResult &result)
{
    long long lists = 0;
    auto count = [&lists](const QList<QList<float>> &outer) {
        if (outer.isEmpty())
            return;
        ++lists;
        for (const QList<float> &inner : outer)
            lists += inner.isEmpty() ? 0 : 1;
    };
    count(result.filteredData);
    count(result.spectra);
    lists += result.signalQuality.isEmpty() ? 0 : 1;
    if (!result.rhythms.isEmpty()) {
        ++lists;
        for (const QMap<QString, float> &map : result.rhythms)
            lists += 1 + map.size();
    }
    return lists;
}

} // namespace

class TestCortexCoreAllocations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void steadyStateAllocatesOnlyTheResult_data();
    void steadyStateAllocatesOnlyTheResult();
};

void TestCortexCoreAllocations::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false"));
    QVERIFY(installCounter());
    // The counter itself must see an allocation.
    startCounting();
    QList<float> probe(100, 1.0f);
    QVERIFY(stopCounting() >= 1);
}

void TestCortexCoreAllocations::steadyStateAllocatesOnlyTheResult_data()
{
    QTest::addColumn<bool>("grab");
    QTest::addColumn<bool>("record");
    QTest::newRow("rolling buffers, filters, spectra, indices") << false << false;
    QTest::newRow("also data-grab mode") << true << false;
    QTest::newRow("recording EDF, BDF and KVD files") << false << true;
}

void TestCortexCoreAllocations::steadyStateAllocatesOnlyTheResult()
{
    QFETCH(bool, grab);
    QFETCH(bool, record);
    const int channels = 21;
    const float rate = 250;
    const int blockSamples = 3;

    // A band-share algorithm over every channel's spectrum, as users add them (made before the
    // engine, which does not own it, so that it outlives the engine).
    const std::unique_ptr<CustomRhythmAlgorithm> share(CustomRhythmAlgorithm::fromJsonString(
        QStringLiteral(R"({"type":"Rhythm","name":"alphaShare","color":"#0F0",)"
                       R"("frequencyLow":8,"frequencyHigh":13,"channels":"","mode":"Average"})")));
    QVERIFY(share);
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    // A montage with references, scales and offsets, the engine's default filters.
    QList<MontageChannel> montage = plainMontage(channels);
    for (int c = 1; c < channels; c += 2) {
        montage[c].referenceIndex = c - 1;
        montage[c].scale = 0.5;
        montage[c].offset = 3;
    }
    core.startDevice(amplifier(channels, rate), montage, channels);
    core.recreateDataAndFilters(true);
    QCOMPARE(core.getCurrentMontage().size(), channels);
    core.startSpectrumCalculation(4, 0.5, 10);
    QList<int> all;
    for (int c = 0; c < channels; ++c)
        all.append(c);
    for (int index : {0, 1})
        core.startMetaIndexMetering(index, all, 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    core.addCustomBCIAlgorithm(share.get());
    core.enableDataGrabMode(grab);
    QTemporaryDir folder;
    if (record) {
        core.setDataFolder(folder.path() + QLatin1Char('/'));
        core.enableRecordRawEDF(true);
        QVERIFY(core.startRecord(QStringLiteral("allocations"), true));
    }

    // Blocks made up front: the test's own allocations stay out of the count.
    const int period = int(rate) * 4;
    std::vector<Block> blocks;
    for (int first = 0; first < period; first += blockSamples)
        blocks.push_back(sine(channels, blockSamples, first, rate, 10, 20));
    qint64 sampleClock = 0;
    size_t next = 0;
    auto feed = [&]() {
        sampleClock += blockSamples;
        clock->setEpochMs(1'700'000'000'000 + sampleClock * 1000 / qint64(rate));
        const CortexDataResult result = core.addDataChannelWise(blocks[next]);
        next = (next + 1) % blocks.size();
        return result;
    };

    // Warm-up: 16 s fill the rolling buffers, the grab collections and the analysers' windows, and
    // the spectrum history of data-grab mode (its first entry, 4 s in, is storage-time old at
    // 14 s; while it fills, a spare set of spectra is made a few channels per block).
    for (int b = 0; b < int(16 * rate) / blockSamples; ++b)
        feed();

    long long extra = 0; // allocations beyond the handed-out lists
    long long withSpectra = 0;
    long long quietBlocksAllocating = 0; // blocks without a new spectrum that allocate at all
    long long quietAllocations = 0; // of blocks without a new spectrum, all of them
    long long spectrumAllocations = 0; // of blocks with new spectra, all of them
    for (int b = 0; b < 10000; ++b) {
        startCounting();
        const CortexDataResult result = feed();
        const long long allocations = stopCounting();
        const long long excess = allocations - handedOutLists(result);
        extra += std::max(0LL, excess);
        if (result.hasSpectrum) {
            ++withSpectra;
            spectrumAllocations += allocations;
        } else {
            quietAllocations += allocations;
            quietBlocksAllocating += allocations > 0 ? 1 : 0;
        }
    }
    const long long quietBlocks = 10000 - withSpectra;
    qInfo("%lld blocks with new spectra; %lld allocations beyond the result's lists; "
          "%.3f per block without a new spectrum, %.1f per block with new spectra",
        withSpectra, extra, double(quietAllocations) / double(quietBlocks),
        double(spectrumAllocations) / double(withSpectra));
    if (record) {
        // A recording copies each block into a batch of its own, reused once the writer thread
        // has written it; handing a batch over (one block in 16) costs a few allocations, and
        // the batches of a writer that falls behind are new but take the room of the last one.
        // The result lists stay free for reuse, whoever writes the files. (Without a recording
        // such a block allocates nothing; holding the result lists cost 2 x 22 a block.)
        QVERIFY2(double(quietAllocations) / double(quietBlocks) < 0.75,
            qPrintable(QString::number(quietAllocations)));
        core.stopRecord();
    } else {
        // Blocks without a new spectrum allocate nothing at all once their result is let go of:
        // the result's lists are the engine's reused ones. In data-grab mode the spectrum
        // history's array may still grow now and then (amortised, not per block).
        QVERIFY2(quietBlocksAllocating <= (grab ? 10 : 0),
            qPrintable(QString::number(quietBlocksAllocating)));
    }
    // A block with new spectra allocates what the analysers and the indices need per spectrum,
    // bounded per channel and not growing with the number of blocks.
    QVERIFY(withSpectra > 0);
    QVERIFY2(extra <= withSpectra * channels * 16, qPrintable(QString::number(extra)));
    if (!record) {
        // Of its own, such a block allocates only the rhythm list it hands out (room for every
        // channel at once); in data-grab mode the histories grow now and then (amortised), and
        // the spectra they keep are copied into sets their old entries let go of. Flat channels
        // (every other one here) and the band-share algorithm allocate nothing.
        const double perBlock = double(spectrumAllocations) / double(withSpectra);
        QVERIFY2(perBlock <= (grab ? 3 : 1.5), qPrintable(QString::number(perBlock)));
    }
}

QTEST_GUILESS_MAIN(TestCortexCoreAllocations)
#include "tst_cortexcoreallocations.moc"
