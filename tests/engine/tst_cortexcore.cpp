// CortexCore's block pipeline: validation, buffers, montage channels, spectra, quality, indexes,
// histories, grabs, algorithms and the engine lock seen from a direct listener.

#include "cortexcorefixtures.h"

#include "engine/cortexcore.h"
#include "engine/devices/manualdeviceclock.h"
#include "signal/custombcialgorithm.h"
#include "signal/custommathalgorithm.h"
#include "signal/customrhythmalgorithm.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace cortexfixtures;

namespace {

// An algorithm of a chosen data type that reports what it was given.
class ProbeAlgorithm : public CustomBCIAlgorithm
{
public:
    ProbeAlgorithm(QString name, CustomBCIAlgorithm_DataType type)
        : m_name(std::move(name))
        , m_type(type)
    { }
    QString name() const override { return m_name; }
    QString color() const override { return QStringLiteral("#000"); }
    CustomBCIAlgorithm_DataType dataType() const override { return m_type; }
    void updateChannelInfo() override { ++updates; }
    int updates = 0;

protected:
    // Number of samples of the block's first channel.
    double internalProcessData(const QList<QList<float>> &data) override
    {
        return data.isEmpty() ? -1 : double(data.first().size());
    }
    // Number of spectra.
    double internalProcessSpectrum(const QList<QList<float>> &spectra, float) override
    {
        return double(spectra.size());
    }
    // Alpha share of the first channel.
    double internalProcessRhythms(const QList<StandartRhythmSample> &rhythms) override
    {
        return rhythms.isEmpty() ? -1 : double(rhythms.first().alpha);
    }

private:
    QString m_name;
    CustomBCIAlgorithm_DataType m_type;
};

// Exposes the protected buffer helper.
class BufferProbe : public CortexCore
{
public:
    using CortexCore::appendAndCropDataVector;
};

QList<float> sequence(int first, int count)
{
    QList<float> values;
    for (int i = 0; i < count; ++i)
        values.append(float(first + i));
    return values;
}

// Feeds seconds of a sine in blocks of blockSamples, moving the clock with the signal.
void feedSine(CortexCore &core, ManualDeviceClock &clock, int channels, float rate,
    int blockSamples, int blocks, qint64 &position, float amplitude, float hz = 10)
{
    for (int b = 0; b < blocks; ++b) {
        clock.advance(qint64(std::llround(1000.0 * blockSamples / rate)));
        core.addDataChannelWise(sine(channels, blockSamples, position, rate, hz, amplitude));
        position += blockSamples;
    }
}

const char *childModeVariable = "ORVEX_CORTEXCORE_CHILD";

} // namespace

class TestCortexCore : public QObject
{
    Q_OBJECT

private slots:
    void constructionDefaults();
    void rejectedBlocks_data();
    void rejectedBlocks();
    void appendAndCrop_data();
    void appendAndCrop();
    void rollingBuffersKeepNewestSamples_data();
    void rollingBuffersKeepNewestSamples();
    void storageTimeZeroOrNegativeKeepsNothing_data();
    void storageTimeZeroOrNegativeKeepsNothing();
    void montageChannelDerivation_data();
    void montageChannelDerivation();
    void montageNarrowerOrWiderThanDevice();
    void addDataSplitsFlatList_data();
    void addDataSplitsFlatList();
    void signalQualityFromPower_data();
    void signalQualityFromPower();
    void qualityThresholdForIndexes_data();
    void qualityThresholdForIndexes();
    void indexDropsToZeroWithoutContribution();
    void spectraRhythmsAndResult();
    void newSignalQualityOncePerChannel();
    void rhythmHistoryKeepsNewest10000();
    void spectrumHistoryFollowsStorageTime();
    void spectrumHistoryKeepsEveryStepsSpectra();
    void grabReturnsEverySampleOnce();
    void recreateEmptiesCollections();
    void algorithmsRunInPipeline();
    void algorithmsReadTheirOwnEnginesChannels();
    void indexInputs_data();
    void indexInputs();
    void formulaReadsValuesInsidePipeline();
    void lockFreeCallsFromDirectListener();
    void nestedLockingCallFailsLoudly();
    void nestedLockingCallChild();
};

void TestCortexCore::constructionDefaults()
{
    CortexCore core;
    QCOMPARE(CortexCore::ALLOWED_DEVICES,
        QList<QString>({"orvex", "ov", "tendrix", "kinbrel", "halvex", "corvel", "cor-vel", "sv2",
            "kib", "ov16"}));
    float lpf = -1, hpf = -1, bsf = -1, bsf2 = -1;
    core.getFilters(lpf, hpf, bsf, bsf2);
    QCOMPARE(QList<float>({lpf, hpf, bsf, bsf2}), QList<float>({40, 2, 50, 0}));
    QCOMPARE(core.getLPFOrder(), 4);
    QCOMPARE(core.getHPFOrder(), 4);
    QCOMPARE(core.getStorageTimeSeconds(), 10);
    QCOMPARE(core.getNodeName(), QStringLiteral("C1"));
    QCOMPARE(core.getMeditationLow(), 8.0f);
    QCOMPARE(core.getMeditationHigh(), 14.0f);
    QCOMPARE(core.getCurrentSpectrumFrequencies(), QList<float>({1.0f}));
    QVERIFY(!core.isDataGrabModeEnabled() && !core.isDeviceStarted() && !core.isRecording());
    QVERIFY(core.getCurrentMontage().isEmpty());
    QCOMPARE(core.getCurrentDeviceFrequency(), 0.0f);
    QVERIFY(QMetaType::fromName("DeviceInfo").isValid());
    QVERIFY(QMetaType::fromName("CortexDataResult").isValid());
    QVERIFY(QMetaType::fromName("QList<MontageChannel>").isValid());
    QCOMPARE(QMetaEnum::fromType<CortexCore::MetaIndexes>().keyCount(), 2);
    QCOMPARE(int(CortexCore::Concentration), 1);
    QCOMPARE(int(CortexCore::BSF), 2);
    QVERIFY(core.stopRecord().isEmpty());
}

void TestCortexCore::rejectedBlocks_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<Block>("block");
    QTest::newRow("before any device") << false << ramp(2, 5, 0);
    QTest::newRow("no channel") << true << Block();
    QTest::newRow("zero samples") << true << Block(2);
    QTest::newRow("fewer channels than the montage") << true << ramp(1, 5, 0);
    QTest::newRow("more channels than the montage") << true << ramp(3, 5, 0);
    Block uneven = ramp(2, 5, 0);
    uneven[1].removeLast();
    QTest::newRow("channels of different lengths") << true << uneven;
    Block longerSecond = ramp(2, 5, 0);
    longerSecond[1].append(1);
    QTest::newRow("second channel longer") << true << longerSecond;
}

void TestCortexCore::rejectedBlocks()
{
    // The sample count came from the first channel only, so a shorter channel was read past its
    // end and a longer one misaligned the buffers; such blocks are now dropped like any misfit.
    QFETCH(bool, started);
    QFETCH(Block, block);
    CortexCore core;
    if (started)
        QVERIFY(setUp(core, 2, 250));
    core.enableDataGrabMode(true);
    core.startSpectrumCalculation(1, 0.5, 10);
    QSignalSpy results(&core, &CortexCore::newCortexDataResult);
    QSignalSpy data(&core, &CortexCore::newDataByChannel);
    QSignalSpy quality(&core, &CortexCore::newSignalQuality);

    const CortexDataResult result = core.addDataChannelWise(block);
    QVERIFY(result.filteredData.isEmpty() && result.signalQuality.isEmpty());
    QVERIFY(!result.hasSpectrum && !result.hasRhythms && !result.hasMeditation
        && !result.hasConcentration);
    QCOMPARE(results.count() + data.count() + quality.count(), 0);
    for (const Block &stored : {core.getRawDeviceData(), core.getRawData(), core.getFilteredData(),
             core.grabOriginalData(), core.grabFilteredData()}) {
        for (const QList<float> &channel : stored)
            QVERIFY(channel.isEmpty());
    }
}

void TestCortexCore::appendAndCrop_data()
{
    QTest::addColumn<QList<float>>("target");
    QTest::addColumn<QList<float>>("samples");
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<QList<float>>("expected");
    QTest::newRow("fits") << sequence(0, 3) << sequence(3, 2) << 10 << sequence(0, 5);
    QTest::newRow("crops the oldest") << sequence(0, 8) << sequence(8, 4) << 10 << sequence(2, 10);
    QTest::newRow("block larger than the limit")
        << sequence(0, 3) << sequence(3, 20) << 10 << sequence(13, 10);
    QTest::newRow("block exactly the limit")
        << sequence(0, 3) << sequence(3, 10) << 10 << sequence(3, 10);
    QTest::newRow("limit 0") << sequence(0, 3) << sequence(3, 2) << 0 << QList<float>();
    QTest::newRow("negative limit") << sequence(0, 3) << sequence(3, 2) << -5 << QList<float>();
}

void TestCortexCore::appendAndCrop()
{
    QFETCH(QList<float>, target);
    QFETCH(QList<float>, samples);
    QFETCH(int, maxCount);
    QFETCH(QList<float>, expected);
    BufferProbe::appendAndCropDataVector(target, samples, maxCount);
    QCOMPARE(target, expected);
}

void TestCortexCore::rollingBuffersKeepNewestSamples_data()
{
    QTest::addColumn<int>("blockSamples");
    QTest::newRow("blocks of 1") << 1;
    QTest::newRow("blocks of 7") << 7;
    QTest::newRow("blocks of 250") << 250;
    QTest::newRow("one block of 12 s") << 3000;
}

void TestCortexCore::rollingBuffersKeepNewestSamples()
{
    // 12 s at 250 Hz with the default 10 s: every rolling buffer holds the newest 2,500 samples.
    QFETCH(int, blockSamples);
    CortexCore core;
    core.setFilters(0, 0, 0, 0);
    QVERIFY(setUp(core, 2, 250));
    core.enableDataGrabMode(true);
    for (int first = 0; first < 3000; first += blockSamples)
        core.addDataChannelWise(ramp(2, std::min(blockSamples, 3000 - first), first));

    const QList<float> newest0 = sequence(500, 2500);
    const QList<float> newest1 = sequence(1500, 2500);
    for (const Block &buffer : {core.getRawDeviceData(), core.getRawData(), core.getFilteredData(),
             core.grabOriginalData(), core.grabFilteredData()}) {
        QCOMPARE(buffer.size(), 2);
        QCOMPARE(buffer.at(0), newest0);
        QCOMPARE(buffer.at(1), newest1);
    }
}

void TestCortexCore::storageTimeZeroOrNegativeKeepsNothing_data()
{
    QTest::addColumn<int>("seconds");
    QTest::newRow("0 s") << 0;
    QTest::newRow("-3 s") << -3;
    QTest::newRow("most negative") << std::numeric_limits<int>::min();
}

void TestCortexCore::storageTimeZeroOrNegativeKeepsNothing()
{
    // A storage time of 0 or below made the buffer limit negative; cropping towards a negative
    // count never ends. Every buffer must simply stay empty and the blocks still be processed.
    QFETCH(int, seconds);
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    QVERIFY(setUp(core, 2, 250));
    core.enableDataGrabMode(true);
    core.startSpectrumCalculation(0.2, 0.1, 0);
    core.startMetaIndexMetering(
        0, QList<int>({0}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    core.setStorageTimeSeconds(seconds);
    qint64 position = 0;
    feedSine(core, *clock, 2, 250, 25, 20, position, 20);

    QCOMPARE(core.getStorageTimeSeconds(), seconds);
    for (const Block &buffer : {core.getRawDeviceData(), core.getRawData(), core.getFilteredData(),
             core.grabOriginalData(), core.grabFilteredData()}) {
        QCOMPARE(buffer.size(), 2);
        QVERIFY(buffer.at(0).isEmpty() && buffer.at(1).isEmpty());
    }
    QVERIFY(core.grabMetaIndexData(0).isEmpty());
    QVERIFY(core.grabSpectrumData().size() <= 1); // the entry of the moment itself
    QVERIFY(!core.getLastStandartRhythms().isEmpty());

    core.setStorageTimeSeconds(1);
    feedSine(core, *clock, 2, 250, 25, 20, position, 20);
    QCOMPARE(core.getRawData().at(0).size(), 250);
}

void TestCortexCore::montageChannelDerivation_data()
{
    QTest::addColumn<MontageChannel>("channel");
    QTest::addColumn<QList<float>>("expected"); // derived from ramp(3, 4, 0)
    // Device channel c holds 1000 c + k.
    const QList<float> d0 = sequence(0, 4), d2 = sequence(2000, 4);
    QList<float> difference, scaled;
    for (int k = 0; k < 4; ++k) {
        difference.append(d2[k] - d0[k]);
        scaled.append(2 * (d2[k] - d0[k]) + 5);
    }
    QTest::newRow("source 2 reference 0")
        << MontageChannel("X", 2, 0, 0, 0, 0, 1, 1, 0) << difference;
    QTest::newRow("scale 2 offset 5") << MontageChannel("X", 2, 0, 0, 0, 0, 2, 1, 5) << scaled;
    QTest::newRow("source -1 stays zero whatever scale and offset")
        << MontageChannel("X", -1, 0, 0, 0, 0, 2, 1, 5) << QList<float>(4, 0.0f);
    QTest::newRow("source beyond the device")
        << MontageChannel("X", 3, -1, 0, 0, 0, 2, 1, 5) << QList<float>(4, 0.0f);
    QTest::newRow("reference beyond the device is not subtracted")
        << MontageChannel("X", 2, 7, 0, 0, 0, 1, 1, 0) << d2;
    QTest::newRow("visual scale is display only")
        << MontageChannel("X", 2, -1, 0, 0, 0, 1, 0.05, 0) << d2;
}

void TestCortexCore::montageChannelDerivation()
{
    QFETCH(MontageChannel, channel);
    QFETCH(QList<float>, expected);
    CortexCore core;
    core.setFilters(0, 0, 0, 0);
    const QList<MontageChannel> montage {channel, plainMontage(2).at(0), plainMontage(2).at(1)};
    QVERIFY(setUp(core, 3, 250, montage));
    const CortexDataResult result = core.addDataChannelWise(ramp(3, 4, 0));
    QCOMPARE(core.getRawData().at(0), expected);
    QCOMPARE(result.filteredData.at(0), expected); // no filters: filtered equals derived
    QCOMPARE(core.getRawDeviceData().at(2), sequence(2000, 4)); // the device data stay as sent
}

void TestCortexCore::montageNarrowerOrWiderThanDevice()
{
    // A montage whose channel count differs from the device's let the raw storage read block
    // channels that do not exist and the quality list be indexed past its end.
    CortexCore narrow;
    narrow.setFilters(0, 0, 0, 0);
    QVERIFY(setUp(narrow, 4, 250,
        {MontageChannel("A", 3, 0, 0, 0, 0, 1, 1, 0),
            MontageChannel("B", 1, -1, 0, 0, 0, 1, 1, 0)}));
    narrow.startSpectrumCalculation(0.1, 0.1, 0); // four analysers for two channels: no spectra
    const CortexDataResult narrowResult = narrow.addDataChannelWise(ramp(2, 25, 0));
    QCOMPARE(narrowResult.filteredData.size(), 2);
    QCOMPARE(narrow.getRawData().at(0), QList<float>(25, 0.0f)); // device channel 3 not in block
    QCOMPARE(narrow.getRawDeviceData().size(), 4);
    QCOMPARE(narrow.getRawDeviceData().at(1), sequence(1000, 25));
    QVERIFY(narrow.getRawDeviceData().at(3).isEmpty());
    QVERIFY(!narrowResult.hasSpectrum);

    CortexCore wide;
    wide.setFilters(0, 0, 0, 0);
    QList<MontageChannel> montage = plainMontage(2);
    montage.append(MontageChannel("Z", 1, 0, 0, 0, 0, 1, 1, 0));
    QVERIFY(setUp(wide, 2, 250, montage));
    wide.startSpectrumCalculation(0.1, 0.1, 0); // two analysers for three channels: no spectra
    const CortexDataResult wideResult = wide.addDataChannelWise(ramp(3, 25, 0));
    QCOMPARE(wideResult.filteredData.size(), 3);
    QCOMPARE(wide.getRawData().at(2), QList<float>(25, 1000.0f));
    QCOMPARE(wide.getSignalQuality().size(), 3);
}

void TestCortexCore::addDataSplitsFlatList_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("values");
    QTest::addColumn<int>("perChannel");
    QTest::newRow("8 channels, 803 values") << 8 << 803 << 100;
    QTest::newRow("8 channels, 8 values") << 8 << 8 << 1;
    QTest::newRow("8 channels, 7 values") << 8 << 7 << 0;
    QTest::newRow("1 channel, 5 values") << 1 << 5 << 5;
}

void TestCortexCore::addDataSplitsFlatList()
{
    QFETCH(int, channels);
    QFETCH(int, values);
    QFETCH(int, perChannel);
    CortexCore core;
    core.setFilters(0, 0, 0, 0);
    QVERIFY(core.addData(sequence(0, values)).filteredData.isEmpty()); // no device yet
    QVERIFY(setUp(core, channels, 125));
    const CortexDataResult result = core.addData(sequence(0, values));
    if (perChannel == 0) {
        QVERIFY(result.filteredData.isEmpty());
        return;
    }
    QCOMPARE(result.filteredData.size(), channels);
    const Block raw = core.getRawDeviceData();
    for (int c = 0; c < channels; ++c)
        QCOMPARE(raw.at(c), sequence(c * perChannel, perChannel));
}

void TestCortexCore::signalQualityFromPower_data()
{
    QTest::addColumn<float>("power");
    QTest::addColumn<int>("quality");
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("5") << 5.0f << 50;
    QTest::newRow("9.99") << 9.99f << 99;
    QTest::newRow("10") << 10.0f << 100;
    QTest::newRow("30") << 30.0f << 100;
    QTest::newRow("40") << 40.0f << 50;
    QTest::newRow("50") << 50.0f << 0;
    QTest::newRow("80") << 80.0f << 0;
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 0;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0;
}

void TestCortexCore::signalQualityFromPower()
{
    QFETCH(float, power);
    QFETCH(int, quality);
    QCOMPARE(CortexCore::signalQualityFromPower(power), quality);
}

void TestCortexCore::qualityThresholdForIndexes_data()
{
    QTest::addColumn<float>("power");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("contributes");
    QTest::newRow("quality 80 does not contribute") << 33.9f << 80 << false;
    QTest::newRow("quality 81 contributes") << 33.7f << 81 << true;
}

void TestCortexCore::qualityThresholdForIndexes()
{
    QFETCH(float, power);
    QFETCH(int, quality);
    QFETCH(bool, contributes);

    // One 1 s window of a 10 Hz sine, filters off; returns the channel's spectrum power.
    auto powerOf = [](CortexCore &core, float amplitude) {
        core.setFilters(0, 0, 0, 0);
        if (!setUp(core, 1, 250))
            return -1.0f;
        core.startSpectrumCalculation(1, 1, 0);
        core.addDataChannelWise(sine(1, 250, 0, 250, 10, amplitude));
        const QList<StandartRhythmSample> rhythms = core.getLastStandartRhythms();
        return rhythms.isEmpty() ? -1.0f : rhythms.first().spectrumPower;
    };
    // Amplitudes of a spectrum are linear in the signal, so its power (the square root of their
    // sum) grows with the square root of the amplitude: one run finds the amplitude for a power.
    CortexCore probe;
    const float probePower = powerOf(probe, 100);
    QVERIFY(probePower > 0);
    const float amplitude = 100 * (power / probePower) * (power / probePower);

    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    for (int index : {0, 1})
        core.startMetaIndexMetering(
            index, QList<int>({0}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    QCOMPARE(powerOf(core, amplitude), power);
    QCOMPARE(core.getSignalQuality().at(0), quality);
    for (int index : {0, 1}) {
        const RhythmNormSample sample = core.getLastMetaIndexResult(index);
        QCOMPARE(sample.time, clock->epochMs());
        // A contribution feeds the normaliser a value; without one only the time is stamped.
        QCOMPARE(sample.value != -1, contributes);
    }
}

void TestCortexCore::indexDropsToZeroWithoutContribution()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    core.setFilters(0, 0, 0, 0);
    QVERIFY(setUp(core, 1, 250));
    core.startSpectrumCalculation(1, 0.5, 0);
    core.startMetaIndexMetering(
        0, QList<int>({0}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    qint64 position = 0;

    // Good signal: every half second a spectrum with quality 100 feeds the index.
    feedSine(core, *clock, 1, 250, 125, 8, position, 200);
    QCOMPARE(core.getSignalQuality().at(0), 100);
    const float contributing = core.getLastMetaIndexResult(0).result;
    QVERIFY(contributing > 0);

    // Silence: the first all-zero window has quality 0 and starts the no-data time.
    feedSine(core, *clock, 1, 250, 125, 2, position, 0);
    QCOMPARE(core.getSignalQuality().at(0), 0);
    const qint64 noDataSince = clock->epochMs();
    feedSine(core, *clock, 1, 250, 125, 2, position, 0); // 1000 ms: not yet more than a second
    QCOMPARE(clock->epochMs() - noDataSince, 1000);
    QVERIFY(core.getLastMetaIndexResult(0).result > 0);
    feedSine(core, *clock, 1, 250, 125, 1, position, 0); // 1500 ms
    RhythmNormSample dropped = core.getLastMetaIndexResult(0);
    QCOMPARE(dropped.result, 0.0f);
    QCOMPARE(dropped.time, clock->epochMs());

    // A contributing block clears the no-data state: the next second of silence counts anew.
    feedSine(core, *clock, 1, 250, 125, 2, position, 200);
    QVERIFY(core.getLastMetaIndexResult(0).result > 0);
    feedSine(core, *clock, 1, 250, 125, 4, position, 0);
    QVERIFY(core.getLastMetaIndexResult(0).result > 0);
    feedSine(core, *clock, 1, 250, 125, 1, position, 0);
    QCOMPARE(core.getLastMetaIndexResult(0).result, 0.0f);
}

void TestCortexCore::spectraRhythmsAndResult()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    QVERIFY(setUp(core, 2, 250));
    core.startSpectrumCalculation(1, 0.5, 10);
    core.startMetaIndexMetering(
        1, QList<int>({1}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true);
    QSignalSpy results(&core, &CortexCore::newCortexDataResult);
    qint64 position = 0;
    feedSine(core, *clock, 2, 250, 125, 1, position, 20); // window not full yet
    QVERIFY(!results.last().first().value<CortexDataResult>().hasSpectrum);
    QVERIFY(core.getLastStandartRhythms().isEmpty());
    QCOMPARE(core.getLastSpectrum(), Block(2));

    feedSine(core, *clock, 2, 250, 125, 1, position, 20);
    const CortexDataResult result = results.last().first().value<CortexDataResult>();
    QVERIFY(
        result.hasSpectrum && result.hasRhythms && result.hasMeditation && result.hasConcentration);
    QCOMPARE(result.spectra.size(), 2);
    QCOMPARE(result.spectra.at(0).size(), core.getCurrentSpectrumFrequencies().size());
    QCOMPARE(result.spectra, core.getLastSpectrum());
    QCOMPARE(result.rhythms.size(), 2);
    const QList<StandartRhythmSample> rhythms = core.getLastStandartRhythms();
    QCOMPARE(rhythms.size(), 2);
    QCOMPARE(rhythms.at(0).alpha, result.rhythms.at(0).value("alpha"));
    QCOMPARE(rhythms.at(0).spectrumPower, std::sqrt(result.rhythms.at(0).value("sum")));
    QCOMPARE(rhythms.at(0).time, clock->epochMs());
    QVERIFY(rhythms.at(0).alpha > 50); // a 10 Hz sine lies in the alpha band
    QCOMPARE(result.signalQuality, core.getSignalQuality());
    QCOMPARE(result.concentration.time, clock->epochMs());
    QCOMPARE(result.meditation.time, 0); // meditation is not metered
}

void TestCortexCore::newSignalQualityOncePerChannel()
{
    CortexCore core;
    QVERIFY(setUp(core, 3, 250));
    QSignalSpy quality(&core, &CortexCore::newSignalQuality);
    core.addDataChannelWise(ramp(3, 10, 0));
    QCOMPARE(quality.count(), 0); // no analysers: no spectra, no quality updates
    core.startSpectrumCalculation(1, 0.5, 10);
    core.addDataChannelWise(ramp(3, 10, 0));
    QCOMPARE(quality.count(), 3);
    QCOMPARE(quality.last().first().value<QList<int>>().size(), 3);
}

void TestCortexCore::rhythmHistoryKeepsNewest10000()
{
    // 10,001 blocks, each bringing one spectrum per channel (window and step 0.1 s at 100 Hz).
    auto clock = std::make_shared<ManualDeviceClock>(0);
    CortexCore core;
    core.setClock(clock);
    QVERIFY(setUp(core, 1, 100));
    core.startSpectrumCalculation(0.1, 0.1, 0);
    core.enableDataGrabMode(true);
    qint64 position = 0;
    feedSine(core, *clock, 1, 100, 10, 10001, position, 20);
    const QList<QList<StandartRhythmSample>> history = core.grabLastStandartRhythms();
    QCOMPARE(history.size(), 10000);
    QCOMPARE(history.first().first().time, 200); // the first block's list (at 100 ms) is gone
    QCOMPARE(history.last().first().time, clock->epochMs());
    QVERIFY(core.grabLastStandartRhythms().isEmpty());
}

void TestCortexCore::spectrumHistoryFollowsStorageTime()
{
    auto clock = std::make_shared<ManualDeviceClock>(0);
    CortexCore core;
    core.setClock(clock);
    QVERIFY(setUp(core, 2, 100));
    core.setStorageTimeSeconds(1);
    core.startSpectrumCalculation(0.5, 0.25, 0);
    core.enableDataGrabMode(true);
    qint64 position = 0;
    feedSine(core, *clock, 2, 100, 10, 30, position, 20); // 3 s in blocks of 100 ms
    const QList<TimestampedData> history = core.grabSpectrumData();
    // Entries older than the storage time are dropped before each append: 2.0 .. 3.0 s.
    QCOMPARE(history.size(), 11);
    QCOMPARE(history.first().time, 2000);
    QCOMPARE(history.last().time, 3000);
    QCOMPARE(history.last().data, core.getLastSpectrum());
    QVERIFY(core.getSpectrumData().isEmpty());

    // Trimming went by time alone: with a wall clock that stands still (or steps back) the history
    // grew without end. It now never holds more entries than the samples it keeps.
    for (int i = 0; i < 300; ++i)
        core.addDataChannelWise(sine(2, 1, i, 100, 10, 20));
    QCOMPARE(core.getSpectrumData().size(), 100);
}

void TestCortexCore::spectrumHistoryKeepsEveryStepsSpectra()
{
    // The history copies each step's spectra into a set that older entries let go of: a set still
    // held by an entry must never be written, and a reused one must hold the new step's spectra.
    // The amplitude changes from block to block, so every step's spectra differ.
    auto clock = std::make_shared<ManualDeviceClock>(0);
    CortexCore core;
    core.setClock(clock);
    QVERIFY(setUp(core, 2, 100));
    core.setStorageTimeSeconds(1);
    core.startSpectrumCalculation(0.5, 0.2, 0);
    core.enableDataGrabMode(true);
    QMap<qint64, QList<QList<float>>> expected; // the last spectra after the block at each time
    qint64 position = 0;
    auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            feedSine(core, *clock, 2, 100, 10, 1, position, float(10 + position % 37));
            expected.insert(clock->epochMs(), core.getLastSpectrum());
        }
    };
    auto check = [&](const QList<TimestampedData> &history) {
        for (const TimestampedData &entry : history) {
            if (entry.data != expected.value(entry.time))
                return false;
        }
        return !history.isEmpty();
    };
    feed(60); // 6 s: every set of the history has been reused many times
    QVERIFY(check(core.getSpectrumData()));
    QVERIFY(check(core.grabSpectrumData())); // lets go of every set at once
    feed(25);
    QVERIFY(check(core.getSpectrumData()));
}

void TestCortexCore::grabReturnsEverySampleOnce()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    core.setFilters(0, 0, 0, 0);
    QVERIFY(setUp(core, 2, 250));
    core.addDataChannelWise(ramp(2, 5, 0)); // before grab mode: not collected
    core.enableDataGrabMode(true);
    core.addDataChannelWise(ramp(2, 5, 5));
    core.addDataChannelWise(ramp(2, 5, 10));
    QCOMPARE(core.grabOriginalData(), Block({sequence(5, 10), sequence(1005, 10)}));
    QCOMPARE(core.grabOriginalData(), Block(2));
    core.addDataChannelWise(ramp(2, 5, 15));
    core.enableDataGrabMode(false); // switching off keeps what was collected
    core.addDataChannelWise(ramp(2, 5, 20));
    QCOMPARE(core.grabFilteredData(), Block({sequence(5, 15), sequence(1005, 15)}));
    QCOMPARE(core.grabFilteredData(), Block(2));
    QCOMPARE(core.grabOriginalData(), Block({sequence(15, 5), sequence(1015, 5)}));
    QVERIFY(core.grabMetaIndexData(0).isEmpty());
    QVERIFY(core.grabMetaIndexData(2).isEmpty());
    QVERIFY(core.grabMetaIndexData(-1).isEmpty());
}

void TestCortexCore::recreateEmptiesCollections()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    QVERIFY(setUp(core, 2, 100));
    core.startSpectrumCalculation(0.1, 0.1, 0);
    core.enableDataGrabMode(true);
    qint64 position = 0;
    feedSine(core, *clock, 2, 100, 10, 3, position, 20);
    QVERIFY(!core.getSpectrumData().isEmpty());
    QVERIFY(core.getSignalQuality().at(0) > 0);
    QSignalSpy recreated(&core, &CortexCore::dataRecreated);

    core.setFilters(30, 1, 0, 0);
    QCOMPARE(recreated.count(), 1);
    QCOMPARE(core.getFilteredData(), Block(2));
    QCOMPARE(core.getRawDeviceData(), Block(2));
    QVERIFY(core.getSpectrumData().isEmpty());
    QCOMPARE(core.grabFilteredData(), Block(2));
    QCOMPARE(core.grabOriginalData(), Block(2));
    QCOMPARE(core.getSignalQuality(), QList<int>({0, 0}));
    QCOMPARE(core.getRawData().at(0).size(), 30); // sized by the start, kept by the rebuild
    QVERIFY(!core.grabLastStandartRhythms().isEmpty()); // emptied only by its grab
}

void TestCortexCore::algorithmsRunInPipeline()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    ProbeAlgorithm onData("data", CustomBCIAlgorithm::DataType_Data);
    ProbeAlgorithm onSpectrum("spectrum", CustomBCIAlgorithm::DataType_Spectrum);
    ProbeAlgorithm onRhythms("rhythms", CustomBCIAlgorithm::DataType_Rhythms);
    core.addCustomBCIAlgorithm(&onData);
    core.addCustomBCIAlgorithm(nullptr);
    core.addCustomBCIAlgorithm(&onSpectrum);
    core.addCustomBCIAlgorithm(&onRhythms);
    QCOMPARE(
        core.getCustomAlgoritms(), QList<CustomBCIAlgorithm *>({&onData, &onSpectrum, &onRhythms}));

    QVERIFY(setUp(core, 3, 100));
    QCOMPARE(onData.updates, 1); // the rebuild tells every algorithm about the new montage
    QCOMPARE(CustomBCIAlgorithm::DeviceChannels.names(), QStringList({"C0", "C1", "C2"}));
    core.startSpectrumCalculation(0.1, 0.1, 0);
    qint64 position = 0;
    feedSine(core, *clock, 3, 100, 7, 1, position, 20); // no spectrum yet
    QCOMPARE(core.algorithmValues(), (QMap<QString, double>({{"data", 7}})));
    feedSine(core, *clock, 3, 100, 7, 1, position, 20);
    const QMap<QString, double> values = core.algorithmValues();
    QCOMPARE(values.value("spectrum"), 3.0);
    QCOMPARE(values.value("rhythms"), double(core.getLastStandartRhythms().first().alpha));

    QVERIFY(!core.removeCustomBCIAlgorithm("DATA")); // names are compared with letter case
    QVERIFY(core.removeCustomBCIAlgorithm("data"));
    QCOMPARE(core.getCustomAlgoritms().size(), 2);
    QVERIFY(core.algorithmValues().contains("data")); // its last value stays
    core.clearCustomBCIAlgorithms();
    QVERIFY(core.getCustomAlgoritms().isEmpty());
    QVERIFY(core.algorithmValues().isEmpty());
}

void TestCortexCore::algorithmsReadTheirOwnEnginesChannels()
{
    // The channel names lived in one process-wide list written by whichever engine rebuilt last:
    // with two nodes an algorithm resolved its channels against the other node's montage.
    const QString definition = QStringLiteral(
        R"({"type":"Rhythm","name":"o1","color":"#0F0","frequencyLow":8,"frequencyHigh":13,)"
        R"("channels":"O1","mode":"Average"})");
    std::unique_ptr<CustomRhythmAlgorithm> first(CustomRhythmAlgorithm::fromJsonString(definition));
    std::unique_ptr<CustomRhythmAlgorithm> second(
        CustomRhythmAlgorithm::fromJsonString(definition));
    QVERIFY(first && second);
    CortexCore one;
    CortexCore two;
    one.addCustomBCIAlgorithm(first.get());
    two.addCustomBCIAlgorithm(second.get());
    QList<MontageChannel> montageOne = plainMontage(3);
    montageOne[0].name = QStringLiteral("O1");
    QList<MontageChannel> montageTwo = plainMontage(3);
    montageTwo[2].name = QStringLiteral("O1");
    QVERIFY(setUp(one, 3, 250, montageOne));
    QVERIFY(setUp(two, 3, 250, montageTwo));
    QCOMPARE(first->channelIndexes(), QList<int>({0}));
    QCOMPARE(second->channelIndexes(), QList<int>({2}));
    // A rebuild of one engine leaves the other's algorithm alone.
    one.recreateDataAndFilters(true);
    QCOMPARE(second->channelIndexes(), QList<int>({2}));
    // An algorithm added after the montage is set gets the names at once.
    std::unique_ptr<CustomRhythmAlgorithm> late(CustomRhythmAlgorithm::fromJsonString(definition));
    two.addCustomBCIAlgorithm(late.get());
    two.recreateDataAndFilters(false);
    QCOMPARE(late->channelIndexes(), QList<int>({2}));
    one.clearCustomBCIAlgorithms();
    two.clearCustomBCIAlgorithms();
}

void TestCortexCore::indexInputs_data()
{
    // Sines (Hz, relative amplitude) and the index inputs they must give: meditation is 100 x
    // the share of the 8-14 Hz band, concentration the beta share minus the theta share (in
    // percent; the normaliser counts a negative input as 0).
    QTest::addColumn<QList<QPointF>>("components");
    QTest::addColumn<float>("meditation");
    QTest::addColumn<float>("concentration");
    QTest::newRow("alpha 11 Hz") << QList<QPointF>({{11, 1}}) << 100.0f << 0.0f;
    QTest::newRow("beta 20 Hz") << QList<QPointF>({{20, 1}}) << 0.0f << 100.0f;
    QTest::newRow("theta 6 Hz") << QList<QPointF>({{6, 1}}) << 0.0f << 0.0f;
    QTest::newRow("alpha and beta alike") << QList<QPointF>({{11, 1}, {20, 1}}) << 50.0f << 50.0f;
    QTest::newRow("beta twice theta") << QList<QPointF>({{20, 2}, {6, 1}}) << 0.0f << 33.3f;
}

void TestCortexCore::indexInputs()
{
    QFETCH(QList<QPointF>, components);
    QFETCH(float, meditation);
    QFETCH(float, concentration);

    // One 1 s window at 256 Hz (a power of two, no padding), filters off, no taper: whole-hertz
    // sines fall on single bins.
    auto window = [&components](double scale) {
        Block block(1);
        for (int k = 0; k < 256; ++k) {
            double v = 0;
            for (const QPointF &c : components)
                v += scale * c.y() * std::sin(2 * M_PI * c.x() * k / 256.0);
            block[0].append(float(v));
        }
        return block;
    };
    auto run = [&window](CortexCore &core, double scale) {
        core.setFilters(0, 0, 0, 0);
        core.setMeditationRange(8, 14);
        if (!setUp(core, 1, 256))
            return CortexDataResult();
        core.startSpectrumCalculation(1, 1, 0);
        return core.addDataChannelWise(window(scale));
    };
    // The spectrum power (square root of the amplitudes' sum) grows with the square root of
    // the signal's scale: a probe finds the scale for power 20, quality 100.
    CortexCore probe;
    const CortexDataResult probed = run(probe, 10);
    QVERIFY(!probed.rhythms.isEmpty());
    const double power = std::sqrt(double(probed.rhythms.first().value("sum")));
    const double scale = 10 * (20 / power) * (20 / power);

    CortexCore core;
    for (int index : {0, 1})
        core.startMetaIndexMetering(
            index, QList<int>({0}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, false);
    const CortexDataResult result = run(core, scale);
    QCOMPARE(result.signalQuality.value(0), 100);
    QVERIFY(result.hasMeditation && result.hasConcentration);
    const QMap<QString, float> shares = result.rhythms.first();
    const float betaMinusTheta = shares.value("beta") - shares.value("theta");
    QCOMPARE(result.concentration.value, std::max(0.0f, betaMinusTheta));
    QVERIFY2(std::fabs(result.meditation.value - meditation) < 2,
        qPrintable(QString::number(result.meditation.value)));
    QVERIFY2(std::fabs(result.concentration.value - concentration) < 2,
        qPrintable(QString::number(result.concentration.value)));
}

void TestCortexCore::formulaReadsValuesInsidePipeline()
{
    // A formula algorithm reads the engine's values from inside the pipeline, which holds the
    // engine lock: the read must not try to lock again.
    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    ProbeAlgorithm onData("samples", CustomBCIAlgorithm::DataType_Data);
    std::unique_ptr<CustomMathAlgorithm> formula(CustomMathAlgorithm::fromJsonString(
        R"({"type":"Math","name":"twice","color":"#0F0","func":"samples * 2"})"));
    QVERIFY(formula);
    formula->setCortexCore(&core);
    core.addCustomBCIAlgorithm(&onData);
    core.addCustomBCIAlgorithm(formula.get());
    QVERIFY(setUp(core, 1, 100));
    core.startSpectrumCalculation(0.1, 0.1, 0);
    qint64 position = 0;
    feedSine(core, *clock, 1, 100, 10, 1, position, 20);
    QCOMPARE(core.algorithmValues().value("twice"), 20.0);
    QVERIFY(formula->lastError().isEmpty());
    core.clearCustomBCIAlgorithms();
}

void TestCortexCore::lockFreeCallsFromDirectListener()
{
    // The flags, algorithmValues() and the emitted arguments are safe inside a direct slot.
    CortexCore core;
    QVERIFY(setUp(core, 2, 250));
    int calls = 0;
    connect(
        &core, &CortexCore::newDataByChannel, &core,
        [&](const QList<QList<float>> &data) {
            calls += data.size();
            calls += core.isDataGrabModeEnabled() + core.isDeviceStarted() + core.isRecording()
                + core.isSearchingDevices() + int(core.algorithmValues().size());
        },
        Qt::DirectConnection);
    core.addDataChannelWise(ramp(2, 3, 0));
    QCOMPARE(calls, 2);
}

void TestCortexCore::nestedLockingCallFailsLoudly()
{
    // A slot connected directly to a pipeline signal runs under the engine lock; calling a
    // locking getter from it deadlocked silently. It must fail loudly instead.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childModeVariable, "1");
    environment.insert("QTEST_DISABLE_STACK_DUMP", "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"nestedLockingCallChild"});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardError())
        + QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(output.contains("CortexCore::getFilteredData called while this thread already holds"),
        qPrintable(output));
#ifdef QT_NO_DEBUG
    // Release builds refuse the call and carry on.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(output.contains("refused"));
#else
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
#endif
}

void TestCortexCore::nestedLockingCallChild()
{
    if (qEnvironmentVariableIsEmpty(childModeVariable))
        QSKIP("runs only as the child of nestedLockingCallFailsLoudly");
    CortexCore core;
    QVERIFY(setUp(core, 2, 250));
    qsizetype seen = -1;
    connect(
        &core, &CortexCore::newDataByChannel, &core,
        [&](const QList<QList<float>> &) { seen = core.getFilteredData().size(); },
        Qt::DirectConnection);
    core.addDataChannelWise(ramp(2, 3, 0));
    QCOMPARE(seen, 0); // reached only where the call is refused
}

QTEST_GUILESS_MAIN(TestCortexCore)
#include "tst_cortexcore.moc"
