// Concurrency of the engine: a producer thread feeds blocks while another thread calls getters,
// grab functions and setters. Run it under the AddressSanitizer and the ThreadSanitizer builds;
// each test runs for about a second of wall time.

#include "cortexcorefixtures.h"

#include "engine/cortexcore.h"
#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace cortexfixtures;

namespace {

// Drives one CortexCore from two threads at once: a producer thread adds synthetic blocks in which
// every sample is known from its channel and index, while the test thread keeps copying, grabbing
// and reconfiguring the engine. Failures found on any thread go into a shared Problems collector.
// The test thread checks that collector with QTest only after the producer is joined.
// grabbingWhileProducing keeps the set-up fixed and proves that the grabbed data adds up exactly
// to what was produced. everythingWhileProducing cycles through the setters and checks the shape
// of every copy, which must be whole blocks of blockSamples.
constexpr int channelCount = 4;
constexpr float rate = 250;
// With 5 samples per block, a 2 s buffer at 250 Hz holds exactly 100 blocks. checkChannels relies
// on this when it rejects any channel length that is not a multiple of 5.
constexpr int blockSamples = 5; // every buffer limit (250 Hz x whole seconds) is a multiple

// Problems seen on any thread; QTest's checks may only run on the test's own thread.
class Problems
{
public:
    // Keeps only the first 20 messages so that a failure repeated in every round stays readable.
    // It still counts every call, so count() gives the real number.
    void add(const QString &problem)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_list.size() < 20)
            m_list.append(problem);
        ++m_count;
    }
    // Produces text such as "3 problems: a; b; c". It is used only as the failure message once
    // count() is non-zero.
    QString report()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return QStringLiteral("%1 problems: %2")
            .arg(m_count)
            .arg(m_list.join(QStringLiteral("; ")));
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    // Guards both fields. add() is reached at the same time from the producer thread, the direct
    // signal listeners and the test thread.
    std::mutex m_mutex;
    QStringList m_list;
    int m_count = 0;
};

// Whole blocks: every channel as long as the others and a multiple of the block length.
void checkChannels(
    const Block &channels, qsizetype expectedChannels, const char *what, Problems &problems)
{
    // A wrong channel count is reported on its own and ends the check, so one bad copy adds one
    // problem.
    if (channels.size() != expectedChannels) {
        problems.add(QStringLiteral("%1: %2 channels").arg(what).arg(channels.size()));
        return;
    }
    for (const QList<float> &channel : channels) {
        // Comparing with the first channel catches a copy taken halfway through appending a block,
        // and the modulo catches one cropped or grabbed mid-block. Empty channels pass both tests.
        if (channel.size() != channels.first().size() || channel.size() % blockSamples != 0) {
            problems.add(QStringLiteral("%1: channel lengths %2 and %3")
                             .arg(what)
                             .arg(channels.first().size())
                             .arg(channel.size()));
            return;
        }
    }
}

// Reads every amplitude: a spectrum handed out must own its storage, or the analyser's next
// spectrum overwrites it while it is read here (ThreadSanitizer reports that).
void checkSpectrumValues(const QList<QList<float>> &spectra, const char *what, Problems &problems)
{
    for (const QList<float> &spectrum : spectra) {
        double sum = 0;
        for (float amplitude : spectrum)
            sum += amplitude;
        // A NaN or infinite amplitude makes the sum non-finite. A negative total counts as a
        // problem as well.
        if (!std::isfinite(sum) || sum < 0)
            problems.add(QStringLiteral("%1: spectrum summing to %2").arg(what).arg(sum));
        // Empty spectra are accepted. Non-empty ones must match the length of the first spectrum
        // in this same list.
        if (!spectrum.isEmpty() && spectrum.size() != spectra.first().size())
            problems.add(QStringLiteral("%1: spectra of different lengths").arg(what));
    }
}

void checkSpectra(const QList<TimestampedData> &history, const char *what, Problems &problems)
{
    for (const TimestampedData &entry : history) {
        // Each history entry must hold one spectrum per channel. Its values are still checked when
        // that count is wrong.
        if (entry.data.size() != channelCount)
            problems.add(
                QStringLiteral("%1: entry of %2 spectra").arg(what).arg(entry.data.size()));
        checkSpectrumValues(entry.data, what, problems);
    }
}

void checkRhythms(const QList<StandartRhythmSample> &rhythms, const char *what, Problems &problems)
{
    // An empty list is accepted; otherwise there must be one rhythm sample per channel.
    if (!rhythms.isEmpty() && rhythms.size() != channelCount)
        problems.add(QStringLiteral("%1: %2 rhythm samples").arg(what).arg(rhythms.size()));
}

// Block b holds samples b * blockSamples ... of every channel; channel c adds 100000 c.
Block producerBlock(int b)
{
    // Example: block 2 of channel 1 holds n = 10 to 14, so its first sample is 100010 plus a 10 Hz
    // sine of amplitude 20 taken at n = 10. The 100000 c offset keeps channels apart, so a sample
    // landing in the wrong channel fails the exact comparison.
    Block block(channelCount);
    for (int c = 0; c < channelCount; ++c) {
        for (int k = 0; k < blockSamples; ++k) {
            const int n = b * blockSamples + k;
            block[c].append(float(100000 * c + n) + float(20 * std::sin(2 * M_PI * 10 * n / rate)));
        }
    }
    return block;
}

// Must repeat producerBlock's expression operation for operation. The test compares floats with
// !=, so any difference in rounding between the two would fail every sample.
float sampleValue(int c, int n)
{
    return float(100000 * c + n) + float(20 * std::sin(2 * M_PI * 10 * n / rate));
}

} // namespace

class TestCortexCoreStress : public QObject
{
    Q_OBJECT

private slots:
    void grabbingWhileProducing();
    void everythingWhileProducing();
};

void TestCortexCoreStress::grabbingWhileProducing()
{
    // Every sample, spectrum, rhythm list and index sample is handed out by exactly one grab,
    // never split between two and never lost, while blocks keep coming.
    CortexCore core;
    QVERIFY(setUp(core, channelCount, rate));
    core.setStorageTimeSeconds(100000); // nothing is cropped during the test
    core.startSpectrumCalculation(1, 0.25, 10);
    // Both meta index slots meter all four channels, and the final checks expect each slot to
    // yield one sample per block that had rhythms.
    for (int index : {0, 1}) {
        core.startMetaIndexMetering(
            index, QList<int>({0, 1, 2, 3}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    }
    // Enabled before the producer thread exists, so no block is added while grab mode is still
    // off.
    core.enableDataGrabMode(true);

    constexpr int blocks = 3000;
    Problems problems;
    // The producer sets done after its last block. The test thread polls it, so grabbing stops
    // only once every block has been added.
    std::atomic<bool> done {false};
    std::atomic<int> blocksWithRhythms {0};
    // The producer checks each result's filtered data too. Its findings are recorded in problems
    // rather than asserted, because QTest checks may not run on this thread.
    std::thread producer([&] {
        for (int b = 0; b < blocks; ++b) {
            const CortexDataResult result = core.addDataChannelWise(producerBlock(b));
            checkChannels(result.filteredData, channelCount, "result", problems);
            if (result.hasRhythms)
                ++blocksWithRhythms;
        }
        done = true;
    });

    // Grabbed original data is concatenated per channel across all grabs. At the end it must equal
    // samples 0 to 14999 of every channel, in order.
    Block original(channelCount);
    qsizetype filteredSamples = 0;
    qsizetype spectrumEntries = 0;
    qsizetype rhythmLists = 0;
    qsizetype indexSamples[2] = {0, 0};
    int grabs = 0;
    auto grabAll = [&] {
        const Block grabbedOriginal = core.grabOriginalData();
        checkChannels(grabbedOriginal, channelCount, "grabOriginalData", problems);
        for (int c = 0; c < channelCount && c < grabbedOriginal.size(); ++c)
            original[c].append(grabbedOriginal.at(c));
        const Block grabbedFiltered = core.grabFilteredData();
        checkChannels(grabbedFiltered, channelCount, "grabFilteredData", problems);
        // value(0) yields an empty list when a grab has no channels, so a malformed grab adds
        // nothing here; checkChannels has already reported it.
        filteredSamples += grabbedFiltered.value(0).size();
        const QList<TimestampedData> spectra = core.grabSpectrumData();
        checkSpectra(spectra, "grabSpectrumData", problems);
        spectrumEntries += spectra.size();
        const QList<QList<StandartRhythmSample>> rhythms = core.grabLastStandartRhythms();
        for (const QList<StandartRhythmSample> &list : rhythms)
            checkRhythms(list, "grabLastStandartRhythms", problems);
        rhythmLists += rhythms.size();
        for (int index : {0, 1})
            indexSamples[index] += core.grabMetaIndexData(index).size();
        // The rolling buffers grow all along here (nothing is cropped): copied now and then only.
        if (++grabs % 32 == 0)
            checkChannels(core.getFilteredData(), channelCount, "getFilteredData", problems);
        checkRhythms(core.getLastStandartRhythms(), "getLastStandartRhythms", problems);
    };
    // Grabs as fast as possible while blocks arrive, yielding so the producer is not starved.
    while (!done) {
        grabAll();
        std::this_thread::yield();
    }
    producer.join();
    // One more grab after join collects whatever the producer added after the loop's last grab.
    // Without it the totals would fall short.
    grabAll();

    // Problems are checked first, because a malformed grab would also make the counts below
    // meaningless.
    QVERIFY2(problems.count() == 0, qPrintable(problems.report()));
    for (int c = 0; c < channelCount; ++c) {
        // 3000 blocks of 5 give 15000 samples per channel, with nothing lost, duplicated or
        // cropped.
        QCOMPARE(original.at(c).size(), blocks * blockSamples);
        for (int n = 0; n < blocks * blockSamples; ++n) {
            if (original.at(c).at(n) != sampleValue(c, n))
                QFAIL(qPrintable(QStringLiteral("channel %1 sample %2 is %3")
                                     .arg(c)
                                     .arg(n)
                                     .arg(original.at(c).at(n))));
        }
    }
    QCOMPARE(filteredSamples, blocks * blockSamples);
    QCOMPARE(spectrumEntries, blocks); // one entry per block that reaches the spectra
    // At least one block must have carried rhythms; otherwise the three comparisons below would
    // pass with every count at zero.
    QVERIFY(blocksWithRhythms > 0);
    // blocksWithRhythms is read only after join, so its load sees every increment the producer
    // made.
    QCOMPARE(rhythmLists, qsizetype(blocksWithRhythms.load()));
    QCOMPARE(indexSamples[0], qsizetype(blocksWithRhythms.load()));
    QCOMPARE(indexSamples[1], qsizetype(blocksWithRhythms.load()));
}

void TestCortexCoreStress::everythingWhileProducing()
{
    // Every getter, grab function and setter from this thread while a producer feeds blocks:
    // no block may see a half-rebuilt set-up and every copy must hold whole blocks.
    CortexCore core;
    QVERIFY(setUp(core, channelCount, rate));
    core.startSpectrumCalculation(1, 0.25, 10);
    core.enableDataGrabMode(true);
    // The unique_ptrs keep ownership of both algorithms. Case 10 hands the engine only raw
    // pointers to them.
    std::unique_ptr<CustomRhythmAlgorithm> rhythm(CustomRhythmAlgorithm::fromJsonString(
        R"({"type":"Rhythm","name":"alphaShare","color":"#0F0","frequencyLow":8,)"
        R"("frequencyHigh":13,"channels":"C0,C2","mode":"Average"})"));
    std::unique_ptr<CustomMathAlgorithm> formula(CustomMathAlgorithm::fromJsonString(
        R"({"type":"Math","name":"twice","color":"#F00","func":"alphaShare * 2"})"));
    QVERIFY(rhythm && formula);
    // The formula refers to alphaShare by name and is linked to this core. Its lastError() is
    // printed at the end for information only.
    formula->setCortexCore(&core);

    Problems problems;
    std::atomic<bool> stop {false};
    // produced counts blocks added on the producer thread, and listened counts newDataByChannel
    // emissions. The two must end equal.
    std::atomic<int> produced {0};
    std::atomic<int> listened {0};
    // Direct listeners run on the producer's thread under the engine lock.
    connect(
        &core, &CortexCore::newDataByChannel, &core,
        [&](const QList<QList<float>> &data) {
            checkChannels(data, channelCount, "newDataByChannel", problems);
            ++listened;
            // A QList size is never negative, so this never adds a problem. Its effect is to call
            // two getters from inside a signal emitted during addDataChannelWise.
            if (core.isDataGrabModeEnabled() && core.algorithmValues().size() < 0)
                problems.add(QStringLiteral("impossible"));
        },
        Qt::DirectConnection);
    connect(
        &core, &CortexCore::newSignalQuality, &core,
        [&](const QList<int> &quality) {
            // Expects one quality value per channel.
            if (quality.size() != channelCount)
                problems.add(QStringLiteral("newSignalQuality of %1").arg(quality.size()));
        },
        Qt::DirectConnection);

    std::thread producer([&] {
        // Adds blocks with increasing b until stop is set rather than up to a fixed count, so
        // production continues for as long as the test thread reconfigures.
        for (int b = 0; !stop; ++b) {
            const CortexDataResult result = core.addDataChannelWise(producerBlock(b));
            // Whatever setter runs meanwhile, each result must hold 4 channels of exactly the 5
            // samples just added.
            if (result.filteredData.size() != channelCount
                || result.filteredData.first().size() != blockSamples) {
                problems.add(QStringLiteral("block %1 not processed").arg(b));
            }
            // Spectrum counts are checked only when the result says it has spectra.
            if (result.hasSpectrum && result.spectra.size() != channelCount)
                problems.add(QStringLiteral("result with %1 spectra").arg(result.spectra.size()));
            checkSpectrumValues(result.spectra, "result", problems);
            ++produced;
        }
    });

    const QList<MontageChannel> montage = plainMontage(channelCount);
    const QList<QString> names {"C0", "C1", "C2", "C3"};
    // Includes 0 and -1 as edge values. Case 6 runs at rounds 6, 22, 38, 54 and 70, where round %
    // 5 picks 1, 2, 3, 4 and 0, so all five values are used every 80 rounds.
    const int storageTimes[] = {10, 0, 2, -1, 1};
    const auto started = std::chrono::steady_clock::now();
    int round = 0;
    // Runs for at least 1.2 s of wall time and keeps going until 200 blocks are produced, so a
    // slow sanitizer build still interleaves enough work.
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1200)
        || produced < 200) {
        ++round;
        // f cycles through 0 to 6. Its period of 7 against the 16 setter cases shifts the
        // arguments each setter receives from one cycle to the next.
        const float f = float(round % 7);
        // Getters and grabs, with their consistency checks.
        checkChannels(core.getFilteredData(), channelCount, "getFilteredData", problems);
        checkChannels(core.getRawData(), channelCount, "getRawData", problems);
        checkChannels(core.getRawDeviceData(), channelCount, "getRawDeviceData", problems);
        checkChannels(core.grabFilteredData(), channelCount, "grabFilteredData", problems);
        checkChannels(core.grabOriginalData(), channelCount, "grabOriginalData", problems);
        checkSpectra(core.getSpectrumData(), "getSpectrumData", problems);
        checkSpectra(core.grabSpectrumData(), "grabSpectrumData", problems);
        checkRhythms(core.getLastStandartRhythms(), "getLastStandartRhythms", problems);
        for (const QList<StandartRhythmSample> &list : core.grabLastStandartRhythms())
            checkRhythms(list, "grabLastStandartRhythms", problems);
        const QList<QList<float>> lastSpectra = core.getLastSpectrum();
        // getLastSpectrum must give one spectrum per channel at any moment, even right after a
        // set-up is rebuilt.
        if (lastSpectra.size() != channelCount)
            problems.add(QStringLiteral("getLastSpectrum"));
        checkSpectrumValues(lastSpectra, "getLastSpectrum", problems);
        if (core.getSignalQuality().size() != channelCount)
            problems.add(QStringLiteral("getSignalQuality"));
        if (core.getCurrentMontage().size() != channelCount
            || core.getCurrentMontageChannelNames().size() != channelCount)
            problems.add(QStringLiteral("getCurrentMontage"));
        (void)(core.getCurrentSpectrumFrequencies());
        (void)(core.getCurrentMetaIndexLevel(round % 3));
        (void)(core.getLastMetaIndexResult(round % 3));
        (void)(core.grabMetaIndexData(round % 3));
        (void)(core.getMontageChannelIndex(QStringLiteral("c2")));
        (void)(core.montageChannel(round % 5));
        (void)(core.getChannelScale(1));
        (void)(core.getChannelVisualScale(2));
        (void)(core.getChannelOffset(3));
        (void)(core.getFilter(CortexCore::Filters(round % 3), round % 5));
        float lpf, hpf, bsf, bsf2;
        (void)(core.getFilters(lpf, hpf, bsf, bsf2));
        (void)(core.getLPF() + core.getHPF() + core.getBSF() + core.getBSF2());
        (void)(core.getLPFOrder() + core.getHPFOrder());
        (void)(core.getSpectrumFrequencyStep() + core.getSpectrumWindowSeconds()
            + core.getSpectrumWindowStepSeconds() + core.getSpectrumHanningPercent());
        (void)(core.getStorageTimeSeconds());
        (void)(core.getMeditationLow() + core.getMeditationHigh());
        (void)(core.getFoundDevices());
        (void)(core.getDeviceCount());
        (void)(core.getDeviceList());
        (void)(core.currentDevice());
        (void)(core.currentDeviceInfo());
        (void)(core.getCurrentDevice());
        (void)(core.getCurrentDeviceFrequency());
        (void)(core.isDeviceStarted() || core.isSearchingDevices() || core.isDataGrabModeEnabled()
            || core.isRecording());
        (void)(core.getCustomAlgoritms());
        (void)(core.algorithmValues());
        (void)(core.getNodeName());
        (void)core.channelIndexesFromNameString(QStringLiteral("C1,c3,X"));

        // Setters, each rebuilding what the pipeline uses.
        switch (round % 16) {
        // round % 16 picks one setter group per round, so every 16 rounds run each group once.
        case 0:
            // The fourth argument is 0 while f is at most 3 and 60 above that.
            core.setFilters(30 + f, 1 + f / 10, 50, f > 3 ? 60 : 0);
            break;
        case 1:
            core.setLPF(35 + f, true);
            core.setHPF(f / 5, round % 2);
            core.setBSF(50, false);
            core.setBSF2(f, true);
            break;
        case 2:
            core.setLPFOrder(int(f), true);
            core.setHPFOrder(int(f) + 2, round % 2);
            break;
        case 3:
            core.setFilter(CortexCore::Filters(round % 3), round % 5, 10 + f, true);
            break;
        case 4:
            core.setChannelScale(round % 5, 1 + f / 10, true);
            core.setChannelVisualScale(round % 5, f, false);
            core.setChannelOffset(round % 5, f, round % 2);
            break;
        case 5:
            core.setMontageChannelNames(names);
            break;
        case 6:
            core.setStorageTimeSeconds(storageTimes[round % 5]);
            break;
        case 7:
            core.setMeditationRange(f, 2 * f);
            // Grab mode is off whenever round is a multiple of 3, for example round 39, where 39 %
            // 16 = 7. The grab calls in the following rounds then also run against an engine that
            // is not in grab mode.
            core.enableDataGrabMode(round % 3 != 0);
            break;
        case 8:
            // At round 56 (56 % 16 = 8) f is 0, so the call becomes startSpectrumCalculation(0.5,
            // 0.1, 0).
            core.startSpectrumCalculation(0.5 + f / 4, 0.1 + f / 20, f * 5);
            break;
        case 9:
            // Starts both meta index slots, one from a channel list and one from a name string,
            // then stops slot 0.
            core.startMetaIndexMetering(
                round % 2, QList<int>({0, 3}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
            core.startMetaIndexMetering(1 - round % 2, QStringLiteral("C1,C2"), 0, 100, 0, 100, 0,
                100, 500, 500, 5, 8, false);
            core.stopMetaIndexMetering(0);
            break;
        case 10:
            // Adds the rhythm and the formula that uses it. Cases 11 and 12 remove them again, so
            // the list changes while blocks are processed.
            core.addCustomBCIAlgorithm(rhythm.get());
            core.addCustomBCIAlgorithm(formula.get());
            break;
        case 11:
            core.removeCustomBCIAlgorithm(QStringLiteral("twice"));
            break;
        case 12:
            core.clearCustomBCIAlgorithms();
            break;
        case 13:
            core.recreateDataAndFilters(round % 2);
            break;
        case 14:
            // A new set-up of the same shape: a nameless one, then a named one again.
            core.createDevice(channelCount, rate);
            core.startDevice(amplifier(channelCount, rate), montage, channelCount);
            // Restarts the spectrum calculation with the test's own settings after the new set-up.
            core.startSpectrumCalculation(1, 0.25, 10);
            break;
        case 15:
            core.setDataFolder(QStringLiteral("/tmp/"));
            core.setNodeName(QStringLiteral("C%1").arg(round % 4 + 1));
            core.stopDeviceSearch();
            break;
        }
    }
    stop = true;
    producer.join();
    // rhythm and formula are destroyed before core, which was declared first, so they are removed
    // from the engine while they still exist.
    core.clearCustomBCIAlgorithms();

    qInfo("%d blocks, %d rounds of calls; formula: %s", produced.load(), round,
        qPrintable(formula->lastError()));
    QVERIFY2(problems.count() == 0, qPrintable(problems.report()));
    QVERIFY(produced >= 200);
    // Expects exactly one newDataByChannel emission per processed block, whatever setters ran
    // meanwhile.
    QCOMPARE(listened.load(), produced.load());
    // At least 16 rounds means every setter case ran at least once.
    QVERIFY(round >= 16);
}

QTEST_GUILESS_MAIN(TestCortexCoreStress)
#include "tst_cortexcorestress.moc"
