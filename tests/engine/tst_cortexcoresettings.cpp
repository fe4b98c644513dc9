// CortexCore's device set-up, processing settings and per-channel accessors.

#include "cortexcorefixtures.h"
#include "engine/devices/ble/orvexdevice.h"

#include "engine/cortexcore.h"
#include "signal/custombcialgorithm.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace cortexfixtures;

// Each slot builds its own CortexCore, so no filter, montage or name carries over from one test to
// the next. A slot ending in _data runs first and supplies the rows its partner runs once each.
class TestCortexCoreSettings : public QObject
{
    Q_OBJECT

private slots:
    void specialMontages_data();
    void specialMontages();
    void startDeviceModesAndRefusals();
    void createDevice();
    void stopDeviceForgetsSetUp();
    void spectrumCalculationSetUp();
    void metaIndexMetering();
    void channelIndexesFromNameString_data();
    void channelIndexesFromNameString();
    void settingsClampAndStore();
    void perChannelSettings();
    void notchThatAmplifiesIsRefused_data();
    void notchThatAmplifiesIsRefused();
    void montageChannelNames();
};

void TestCortexCoreSettings::specialMontages_data()
{
    // The channels value is used twice: as the channel count of the amplifier description and as
    // the mode passed to startDevice. The given montage is what startDevice receives, and the
    // expected montage is what the engine must keep.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<MontageChannel>>("given");
    QTest::addColumn<QList<MontageChannel>>("expected");

    // Engine settings for these rows: lpf 30, hpf 5, bsf 60, bsf2 55, orders 2 and 6.
    MontageChannel ecg("ECG", 0, -1, 70, 0.3, 60, 1, 1, 0);
    // Fixed channels the engine substitutes for certain device names. They are compared field by
    // field in specialMontages, so every constructor argument matters.
    MontageChannel omega("Omega", 1, -1, 1, 0, 60, 1, 0.05, 0);
    MontageChannel emg("EMG", 0, -1, 0, 1, 0, 1, 1, 0);
    // Copies a channel and overwrites only its filter fields with the engine settings set before
    // the start. Rows that expect it keep the given names, sources and scales and take the
    // engine's filters.
    auto engineFilters = [](MontageChannel channel) {
        channel.lpf = 30;
        channel.hpf = 5;
        channel.bsf = 60;
        channel.bsf2 = 55;
        channel.lpfOrder = 2;
        channel.hpfOrder = 6;
        return channel;
    };
    const MontageChannel a("A", 1, 0, 12, 3, 0, 2, 0.5, 7);
    const MontageChannel b("B", 0, -1, 0, 0, 0, 1, 1, 0);

    // The serial suffix in brackets does not stop the name from matching. An empty montage still
    // gets both fixed channels.
    QTest::newRow("two-channel belt, default montage")
        << "Kinbrel-2 (0042)" << 2 << QList<MontageChannel>()
        << QList<MontageChannel>({ecg, omega});
    // A given montage of the right size is replaced entirely by the fixed one.
    QTest::newRow("two-channel belt, given montage")
        << "Kinbrel-2" << 2 << QList<MontageChannel>({a, b}) << QList<MontageChannel>({ecg, omega});
    // The fixed montage is cut to the size of the given montage, so one given channel yields only
    // the ECG channel.
    QTest::newRow("two-channel belt, one-channel montage")
        << "Kinbrel-2" << 2 << QList<MontageChannel>({a}) << QList<MontageChannel>({ecg});
    // With one channel as the mode, the belt is treated like any other device, and the given
    // channel only takes the engine's filters.
    QTest::newRow("belt in one-channel mode takes the engine settings")
        << "Kinbrel-2" << 1 << QList<MontageChannel>({a})
        << QList<MontageChannel>({engineFilters(a)});
    // A lower-case name is not matched, so the belt's fixed montage is not used.
    QTest::newRow("name compared with letter case")
        << "kinbrel-2" << 2 << QList<MontageChannel>({a, b})
        << QList<MontageChannel>({engineFilters(a), engineFilters(b)});
    QTest::newRow("EMG sensor") << "TENDRIX 7" << 1 << QList<MontageChannel>({a})
                                << QList<MontageChannel>({emg});
    QTest::newRow("other device keeps names, sources, scales")
        << "Orvex-8" << 2 << QList<MontageChannel>({a, b})
        << QList<MontageChannel>({engineFilters(a), engineFilters(b)});
}

void TestCortexCoreSettings::specialMontages()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(QList<MontageChannel>, given);
    QFETCH(QList<MontageChannel>, expected);
    CortexCore core;
    // Passing false to these setters does not emit dataRecreated (see settingsClampAndStore).
    // setFilters then fixes the values that engineFilters copies.
    core.setLPFOrder(2, false);
    core.setHPFOrder(6, false);
    core.setFilters(30, 5, 60, 55);
    // The result is ignored on purpose. These descriptions have no device object, so the start
    // fails, but the montage and rate are still set up (see startDeviceModesAndRefusals).
    core.startDevice(amplifier(channels, 500, name), given, channels);

    // Compares the twelve fields one at a time. A size mismatch fails before any element is read.
    auto same = [](const QList<MontageChannel> &actual, const QList<MontageChannel> &wanted) {
        if (actual.size() != wanted.size())
            return false;
        for (qsizetype i = 0; i < actual.size(); ++i) {
            const MontageChannel &x = actual.at(i), &y = wanted.at(i);
            if (x.name != y.name || x.sourceIndex != y.sourceIndex
                || x.referenceIndex != y.referenceIndex || x.lpf != y.lpf || x.hpf != y.hpf
                || x.bsf != y.bsf || x.bsf2 != y.bsf2 || x.lpfOrder != y.lpfOrder
                || x.hpfOrder != y.hpfOrder || x.scale != y.scale || x.visualScale != y.visualScale
                || x.offset != y.offset)
                return false;
        }
        return true;
    };
    QVERIFY(same(core.getCurrentMontage(), expected));
    // Every later rebuild with the engine settings keeps the device's special montage.
    core.setFilters(20, 4, 50, 0);
    // Only the size and the first name are checked after the rebuild, which is enough to show the
    // fixed montage survived. The raw buffers and the filtered output of a ramp block follow the
    // montage size.
    QCOMPARE(core.getCurrentMontage().size(), expected.size());
    QCOMPARE(core.getCurrentMontage().first().name, expected.first().name);
    QCOMPARE(core.getRawData().size(), expected.size());
    QCOMPARE(core.addDataChannelWise(ramp(int(expected.size()), 5, 0)).filteredData.size(),
        expected.size());
}

void TestCortexCoreSettings::startDeviceModesAndRefusals()
{
    CortexCore core;
    QSignalSpy starting(&core, &CortexCore::deviceStarting);
    QSignalSpy recreated(&core, &CortexCore::dataRecreated);

    DeviceInfo headset = amplifier(8, 125, "Headset");
    // With this mode added, the description offers 2 channels at 250 Hz besides the 8 channels at
    // 125 Hz that the loop expects.
    headset.channelModes.insert(2, 250);
    // mode -1: the preferred count 8; mode 4: not a mode, so the largest one (8).
    for (int mode : {-1, 4}) {
        // A fresh engine for each mode, so the first start's name and set-up cannot affect the
        // second.
        CortexCore engine;
        QVERIFY(!engine.startDevice(headset, plainMontage(8), mode));
        QCOMPARE(engine.getCurrentDeviceFrequency(), 125.0f);
        QCOMPARE(engine.getRawDeviceData().size(), 8);
        QCOMPARE(engine.currentDeviceInfo().name, QStringLiteral("Headset"));
        QCOMPARE(engine.currentDeviceInfo().channelCount, 8);
        QVERIFY(!engine.currentDevice());
    }
    // Mode 2 selects 250 Hz. The rate follows the chosen mode, not the description's default.
    QVERIFY(!core.startDevice(headset, plainMontage(2), 2));
    QCOMPARE(core.getCurrentDeviceFrequency(), 250.0f);
    // One signal each, because the engines inside the loop are not watched by these spies.
    QCOMPARE(starting.count(), 1);
    QCOMPARE(recreated.count(), 1);

    // A failed start (no device object) does not block its name: the same name starts again.
    // (The name used to stay "being connected" after a failed start and was refused for good.)
    QVERIFY(!core.startDevice(headset, plainMontage(8), 8));
    QCOMPARE(starting.count(), 2);
    // Mode 8 sets the rate back to 125 Hz, which shows the second start of the same name really
    // ran.
    QCOMPARE(core.getCurrentDeviceFrequency(), 125.0f);

    // A Bluetooth description without modes fails after the start began; it does not take the
    // new montage and does not block its name either.
    DeviceInfo modeless = amplifier(4, 250, "Modeless");
    modeless.channelModes.clear();
    QVERIFY(!core.startDevice(modeless, plainMontage(4), 4));
    QCOMPARE(starting.count(), 3);
    // Still the 8 channels of the previous headset start, so a failed start must leave the old
    // montage untouched.
    QCOMPARE(core.getCurrentMontage().size(), 8); // the new montage was not taken
    QVERIFY(!core.startDevice(modeless, plainMontage(4), 4));
    // The starting count rises again, so the modeless name was not left marked as being connected.
    QCOMPARE(starting.count(), 4);

    // A virtual description without an object keeps the requested channel count.
    DeviceInfo player;
    player.name = "Player";
    player.model = "Virtual";
    player.preferredChannelCount = 3;
    // Mode -1 falls back to preferredChannelCount, and the buffers and montage are sized to 3.
    QVERIFY(!core.startDevice(player, plainMontage(3), -1));
    QCOMPARE(core.getRawDeviceData().size(), 3);
    QCOMPARE(core.getCurrentMontage().size(), 3);

    // Without a montage a Bluetooth LE device gets one channel per name of its mode's table,
    // with the engine's filters.
    QVERIFY(!core.startDevice(amplifier(4, 250, "Other"), {}, 4));
    QCOMPARE(core.getCurrentMontageChannelNames(), OrvexDevice::OV_ChanNames4);
    // Montage channels take sources in order: the fourth name reads source 3.
    QCOMPARE(core.montageChannel(3).sourceIndex, 3);
    QCOMPARE(core.addDataChannelWise(ramp(4, 5, 0)).filteredData.size(), 4);
}

void TestCortexCoreSettings::createDevice()
{
    CortexCore core;
    // Zero or negative counts, a negative or NaN rate and an empty name list are each refused
    // before any set-up is made.
    QVERIFY(!core.createDevice(0, 250));
    QVERIFY(!core.createDevice(-2, 250));
    QVERIFY(!core.createDevice(4, -1));
    QVERIFY(!core.createDevice(4, std::numeric_limits<float>::quiet_NaN()));
    QVERIFY(!core.createDevice(QList<QString>(), 250));
    // createDevice reports what happened: the set-up is made, but no device object carries an
    // empty name, so no device starts (it used to report success all the same).
    QVERIFY(!core.createDevice(4, 250));
    // Nameless channels are called Z followed by their index.
    QCOMPARE(core.getCurrentMontageChannelNames(), QList<QString>({"Z0", "Z1", "Z2", "Z3"}));
    QVERIFY(!core.currentDevice());

    // While another set-up is in place the nameless one replaces it.
    core.setFilters(35, 1, 60, 0);
    // setUp makes a different set-up first, so the next call must replace its count, rate and
    // names.
    QVERIFY(setUp(core, 2, 125));
    QVERIFY(!core.createDevice(3, 500));
    QCOMPARE(core.getCurrentMontageChannelNames(), QList<QString>({"Z0", "Z1", "Z2"}));
    QCOMPARE(core.getCurrentDeviceFrequency(), 500.0f);
    QCOMPARE(core.montageChannel(2).sourceIndex, 2);
    // The replacement channels take the engine's current filters, here the 35 Hz set just before.
    QCOMPARE(core.getFilter(CortexCore::LPF, 2), 35.0f);
    QCOMPARE(core.addDataChannelWise(ramp(3, 4, 0)).filteredData.size(), 3);
    QVERIFY(!core.currentDevice());

    QVERIFY(setUp(core, 2, 125, {}, "Again"));
    // The name-list overload gives the montage those names instead of generated ones.
    QVERIFY(!core.createDevice(QList<QString>({"Fp1", "Fp2"}), 250));
    QCOMPARE(core.getCurrentMontageChannelNames(), QList<QString>({"Fp1", "Fp2"}));
}

void TestCortexCoreSettings::stopDeviceForgetsSetUp()
{
    CortexCore core;
    QSignalSpy stopped(&core, &CortexCore::deviceStopped);
    QVERIFY(setUp(core, 2, 250));
    // setUp makes no device object, so there is nothing for stopDevice to stop.
    core.stopDevice(); // no device object was current: nothing to stop
    QCOMPARE(stopped.count(), 0);
    QSignalSpy finished(&core, &CortexCore::deviceSearchFinished);
    // Even with no search running, stopping emits deviceSearchFinished exactly once.
    core.stopDeviceSearch();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!core.isSearchingDevices());
}

void TestCortexCoreSettings::spectrumCalculationSetUp()
{
    CortexCore idle;
    // The call is accepted without a device, but the window stays 0 and the single 1.0 frequency
    // is all it reports.
    QVERIFY(idle.startSpectrumCalculation(4, 0.5, 10));
    QCOMPARE(idle.getSpectrumWindowSeconds(), 0.0f); // no device: no analyser, nothing stored
    QCOMPARE(idle.getCurrentSpectrumFrequencies(), QList<float>({1.0f}));

    CortexCore core;
    QVERIFY(setUp(core, 8, 250));
    QVERIFY(core.startSpectrumCalculation(4, 0.5, 10));
    QCOMPARE(core.getLastSpectrum().size(), 8);
    QCOMPARE(core.getSpectrumWindowSeconds(), 4.0f);
    QCOMPARE(core.getSpectrumWindowStepSeconds(), 0.5f);
    QCOMPARE(core.getSpectrumHanningPercent(), 10.0f);
    const QList<float> frequencies = core.getCurrentSpectrumFrequencies();
    // Worked example: a 4 s window at 250 Hz is 1000 samples, padded to 1024, which gives 1024/2 +
    // 1 = 513 bins spaced 250/1024, about 0.244 Hz.
    QCOMPARE(frequencies.size(), 513); // 1000 samples padded to 1024
    QCOMPARE(core.getSpectrumFrequencyStep(), frequencies.at(1));
    QCOMPARE(frequencies.at(1), 250.0f / 1024);
}

void TestCortexCoreSettings::metaIndexMetering()
{
    CortexCore core;
    QVERIFY(setUp(core, 3, 250,
        {MontageChannel("O1", 0, -1, 0, 0, 0, 1, 1, 0),
            MontageChannel("O2", 1, -1, 0, 0, 0, 1, 1, 0),
            MontageChannel("C3", 2, -1, 0, 0, 0, 1, 1, 0)}));
    // Before any metering, a result holds -1 values and time 0. Channel 2 shows the same defaults.
    const RhythmNormSample initial = core.getLastMetaIndexResult(0);
    QCOMPARE(initial.value, -1.0f);
    QCOMPARE(initial.time, 0);
    const RhythmNormSample missing = core.getLastMetaIndexResult(2);
    QVERIFY(missing.value == -1 && missing.low == -1 && missing.top == -1 && missing.result == -1);
    QVERIFY(!missing.flag && missing.time == 0);
    QCOMPARE(core.getCurrentMetaIndexLevel(5), 0.0f);
    QVERIFY(core.startMetaIndexMetering(
        7, QList<int>({0}), 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true));
    // The name string mixes a known name in a different letter case with an unknown name, and it
    // is still accepted.
    QVERIFY(core.startMetaIndexMetering(
        0, QString("c3,nothing"), 5, 50, 0, 100, 0, 100, 1000, 1000, 10, 16, true));
    core.stopMetaIndexMetering(0);
}

void TestCortexCoreSettings::channelIndexesFromNameString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("indexes");
    QTest::newRow("letter case ignored, unknown left out") << "o1,C3,Fz" << QList<int>({0, 2});
    // Nothing is trimmed: " O2" does not match O2, so only O1 is found.
    QTest::newRow("blank after the comma is part of the name") << "O1, O2" << QList<int>({0});
    // Repeats are kept in the order written, so "C3,O1,c3" gives 2, 0, 2.
    QTest::newRow("repeated name") << "C3,O1,c3" << QList<int>({2, 0, 2});
    QTest::newRow("empty text") << "" << QList<int>();
    QTest::newRow("empty parts") << ",,O2," << QList<int>({1});
}

void TestCortexCoreSettings::channelIndexesFromNameString()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, indexes);
    CortexCore core;
    QVERIFY(setUp(core, 3, 250,
        {MontageChannel("O1", 0, -1, 0, 0, 0, 1, 1, 0),
            MontageChannel("O2", 1, -1, 0, 0, 0, 1, 1, 0),
            MontageChannel("C3", 2, -1, 0, 0, 0, 1, 1, 0)}));
    QCOMPARE(core.channelIndexesFromNameString(text), indexes);
}

void TestCortexCoreSettings::settingsClampAndStore()
{
    CortexCore core;
    QSignalSpy recreated(&core, &CortexCore::dataRecreated);
    core.setLPFOrder(0, false);
    // Filter orders are clamped into 1..8: 0 becomes 1 and 12 becomes 8.
    QCOMPARE(core.getLPFOrder(), 1);
    core.setHPFOrder(12, false);
    QCOMPARE(core.getHPFOrder(), 8);
    core.setLPF(-5, false);
    QCOMPARE(core.getLPF(), 0.0f);
    core.setHPF(std::numeric_limits<float>::quiet_NaN(), false);
    // A negative or NaN cut-off is stored as 0.
    QCOMPARE(core.getHPF(), 0.0f);
    core.setBSF(60, false);
    core.setBSF2(100, false);
    QCOMPARE(core.getBSF(), 60.0f);
    QCOMPARE(core.getBSF2(), 100.0f);
    QCOMPARE(recreated.count(), 0);
    // setFilters clamps each value the same way and emits dataRecreated once for the whole set.
    // Single setters emit only when passed true.
    core.setFilters(-1, 3, -2, 7);
    float lpf, hpf, bsf, bsf2;
    core.getFilters(lpf, hpf, bsf, bsf2);
    QCOMPARE(QList<float>({lpf, hpf, bsf, bsf2}), QList<float>({0, 3, 0, 7}));
    QCOMPARE(recreated.count(), 1);
    core.setLPF(20, true);
    QCOMPARE(recreated.count(), 2);

    core.setMeditationRange(0.2f, 0.1f);
    // An inverted pair below the allowed floor comes out as 0.5 for both ends.
    QCOMPARE(core.getMeditationLow(), 0.5f);
    QCOMPARE(core.getMeditationHigh(), 0.5f);
    core.setMeditationRange(8, 13);
    QCOMPARE(core.getMeditationLow(), 8.0f);
    QCOMPARE(core.getMeditationHigh(), 13.0f);

    core.setStorageTimeSeconds(100000);
    QCOMPARE(core.getStorageTimeSeconds(), 100000);
    core.setNodeName("C3");
    QCOMPARE(core.getNodeName(), QStringLiteral("C3"));
}

void TestCortexCoreSettings::perChannelSettings()
{
    CortexCore core;
    QVERIFY(setUp(core, 2, 250));
    QSignalSpy recreated(&core, &CortexCore::dataRecreated);
    QSignalSpy visual(&core, &CortexCore::channelVisualScaleChanged);

    core.setFilter(CortexCore::HPF, 1, 0.5f, true);
    core.setFilter(CortexCore::LPF, 1, 25, false);
    core.setFilter(CortexCore::BSF, 1, 60, false);
    core.setFilter(CortexCore::LPF, 2, 10, true); // outside the montage: nothing
    // Only one of the four calls both passes true and names a channel inside the two-channel
    // montage, so only one rebuild is signalled.
    QCOMPARE(recreated.count(), 1);
    QCOMPARE(core.getFilter(CortexCore::HPF, 1), 0.5f);
    QCOMPARE(core.getFilter(CortexCore::LPF, 1), 25.0f);
    QCOMPARE(core.getFilter(CortexCore::BSF, 1), 60.0f);
    // Channel 0 keeps the 40 Hz LPF the set-up gave it, and an index outside the montage reads as
    // 0.
    QCOMPARE(core.getFilter(CortexCore::LPF, 0), 40.0f);
    QCOMPARE(core.getFilter(CortexCore::LPF, -1), 0.0f);

    core.setChannelScale(0, 3, false);
    core.setChannelOffset(0, -2, false);
    core.setChannelVisualScale(1, 0.25, true);
    // An index outside the montage changes nothing and emits no signal.
    core.setChannelVisualScale(9, 0.25, true);
    QCOMPARE(visual.count(), 1);
    QCOMPARE(visual.first(), QVariantList({1, 0.25}));
    QCOMPARE(core.getChannelScale(0), 3.0);
    QCOMPARE(core.getChannelOffset(0), -2.0);
    QCOMPARE(core.getChannelVisualScale(1), 0.25);
    QCOMPARE(core.getChannelScale(9), 1.0);
    // Every scale, offset and visual-scale getter returns 1.0 for an index outside the montage,
    // the offset getter included.
    QCOMPARE(core.getChannelOffset(99), 1.0);
    QCOMPARE(core.getChannelVisualScale(-1), 1.0);
    QCOMPARE(core.montageChannel(1).name, QStringLiteral("C1"));
    QCOMPARE(core.montageChannel(-1).name, QString());
    QCOMPARE(core.montageChannel(2).sourceIndex, -1);

    // A rebuild with the engine settings overwrites the per-channel filters, not the scales.
    core.setFilters(40, 2, 50, 0);
    QCOMPARE(core.getFilter(CortexCore::LPF, 1), 40.0f);
    QCOMPARE(core.getChannelScale(0), 3.0);
    // With the filters off, the raw output shows scale and offset alone.
    core.setFilters(0, 0, 0, 0);
    core.addDataChannelWise(ramp(2, 3, 0));
    // Worked example: channel 0 has scale 3 and offset -2, so ramp values 0, 1 and 2 become -2, 1
    // and 4.
    QCOMPARE(core.getRawData().at(0), QList<float>({-2, 1, 4}));
}

void TestCortexCoreSettings::notchThatAmplifiesIsRefused_data()
{
    QTest::addColumn<float>("centre");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0.0001 Hz") << 0.0001f << false;
    QTest::newRow("1 Hz") << 1.0f << false;
    QTest::newRow("1.9 Hz") << 1.9f << false;
    QTest::newRow("2 Hz") << 2.0f << true;
    QTest::newRow("60 Hz") << 60.0f << true;
    // A centre of 0 switches the notch off and is always accepted. Centres below 2 Hz are refused.
    QTest::newRow("0: off") << 0.0f << true;
}

void TestCortexCoreSettings::notchThatAmplifiesIsRefused()
{
    // A notch centred far below its 1 Hz bandwidth lifted the whole signal (x2.45e7 at
    // 0.0001 Hz): every setter keeps the centre it had instead, and the signal keeps its size.
    QFETCH(float, centre);
    QFETCH(bool, accepted);
    CortexCore core;
    QVERIFY(setUp(core, 2, 250));
    // Centres of 50 and 60 are set first, so a refused value leaves a visible old value to compare
    // against.
    core.setFilters(0, 0, 50, 60);
    core.setBSF(centre, true);
    core.setBSF2(centre, true);
    core.setFilter(CortexCore::BSF, 1, centre, true);
    const float expected = accepted ? centre : 50.0f;
    QCOMPARE(core.getBSF(), expected);
    QCOMPARE(core.getBSF2(), accepted ? centre : 60.0f);
    QCOMPARE(core.getFilter(CortexCore::BSF, 1), expected);
    // setFilters refuses low centres in the same way and keeps both old centres.
    core.setFilters(0, 0, centre, centre);
    QCOMPARE(core.getBSF(), expected);
    QCOMPARE(core.getBSF2(), accepted ? centre : 60.0f);

    // 10 s of a 10 Hz sine of 100 uV: the filtered peak of the last second stays within the
    // 0.5 dB that each of the two notches may lift it.
    float peak = 0;
    for (int second = 0; second < 10; ++second) {
        QList<QList<float>> block(2);
        for (int i = 0; i < 250; ++i) {
            // 25 samples per 10 Hz cycle at 250 Hz. The index continues across blocks, so the sine
            // stays in phase from one second to the next.
            const float value = float(100 * std::sin(2 * M_PI * 10 * (second * 250 + i) / 250));
            block[0].append(value);
            block[1].append(value);
        }
        const CortexDataResult result = core.addDataChannelWise(block);
        if (second == 9) {
            for (const QList<float> &channel : result.filteredData)
                for (float sample : channel)
                    peak = std::max(peak, std::fabs(sample));
        }
    }
    // Above 90 shows the signal was not cut. The upper bound allows a factor of 1.06 (about 0.5
    // dB) for each of the two notches.
    QVERIFY2(peak > 90 && peak < 100 * 1.06 * 1.06, qPrintable(QString::number(double(peak))));
}

void TestCortexCoreSettings::montageChannelNames()
{
    CortexCore core;
    QVERIFY(setUp(core, 2, 250));
    QSignalSpy montage(&core, &CortexCore::montageChanged);
    QSignalSpy recreated(&core, &CortexCore::dataRecreated);
    // Three names for a two-channel montage are refused, and neither signal is emitted.
    QVERIFY(!core.setMontageChannelNames({"A", "B", "C"}));
    QCOMPARE(montage.count() + recreated.count(), 0);
    QVERIFY(core.setMontageChannelNames({"Fp1", "Fp2"}));
    QCOMPARE(core.getCurrentMontageChannelNames(), QList<QString>({"Fp1", "Fp2"}));
    QCOMPARE(montage.count(), 1);
    QCOMPARE(recreated.count(), 1);
    // Lookup ignores letter case, and an unknown name gives -1.
    QCOMPARE(core.getMontageChannelIndex("FP2"), 1);
    QCOMPARE(core.getMontageChannelIndex("Cz"), -1);
    // The renamed channels also reach the channel list held by CustomBCIAlgorithm.
    QCOMPARE(CustomBCIAlgorithm::DeviceChannels.names(), QStringList({"Fp1", "Fp2"}));
}

// Runs with a QCoreApplication, because no test here needs a GUI.
QTEST_GUILESS_MAIN(TestCortexCoreSettings)
#include "tst_cortexcoresettings.moc"
