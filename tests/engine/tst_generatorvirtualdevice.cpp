/*
 * Tests GeneratorVirtualDevice, whose timer slot emits blocks of synthetic samples through
 * dataReady, paced by a clock given with setClock. Rig installs a ManualDeviceClock and calls the
 * slot directly, so each test decides how much time passes before each tick and reads the block
 * size back from the spy. After start, new settings or a pause, the first tick delivers nothing.
 * Later ticks deliver the samples that the elapsed time is worth, with fractions carried from tick
 * to tick.
 */
#include "engine/devices/generatorvirtualdevice.h"
#include "engine/devices/manualdeviceclock.h"
#include "engine/devices/virtualdevicessettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Block = QList<QList<float>>;

namespace {

// A generator on a hand-moved clock; tick() runs one timer period.
struct Rig
{
    // The clock is shared with the device through setClock in the constructor, so advancing it
    // here moves the device's own time.
    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    GeneratorVirtualDevice device;
    // Members are built in declaration order, so the device already exists when the spy connects
    // to it.
    QSignalSpy blocks {&device, &AbstractDevice::dataReady};

    Rig() { device.setClock(clock); }

    // Advances the clock, runs the timer slot and returns the samples per channel delivered
    // (-1 when no block came).
    int tick(int ms = GeneratorVirtualDevice::timerIntervalMs)
    {
        clock->advance(ms);
        const qsizetype before = blocks.count();
        // A direct connection runs the slot on this thread before invokeMethod returns, so the spy
        // has already recorded any block the slot emitted.
        QMetaObject::invokeMethod(&device, "onDataTimer", Qt::DirectConnection);
        if (blocks.count() == before)
            return -1;
        const Block block = blocks.last().first().value<Block>();
        for (const QList<float> &channel : block) {
            if (channel.size() != block.first().size())
                return -2; // channels of different lengths
        }
        return int(block.first().size());
    }
};

const QList<QString> twoChannels {QStringLiteral("O1"), QStringLiteral("O2")};

} // namespace

class TestGeneratorVirtualDevice : public QObject
{
    Q_OBJECT

private slots:
    void identity();
    void deliversExactlyTheRatePerSecond_data();
    void deliversExactlyTheRatePerSecond();
    void blocksAlternateAt250Hz();
    void firstTickAfterSettingsDeliversNothing();
    void restartAfterPauseDoesNotBurst();
    void wallClockStepDoesNotBurst();
    void startStopAndConnectionState();
    void settingsObject_data();
    void settingsObject();
    void unknownSignalTypeMakesNothing();
    void zeroRateOrNoChannelMakesNothing();
    void generatorsDoNotShareWaveformState();
    void runsOnItsTimer();
};

void TestGeneratorVirtualDevice::identity()
{
    GeneratorVirtualDevice device;
    QCOMPARE(device.name(), QStringLiteral("GeneratorDevice"));
    QCOMPARE(device.deviceType(), QStringLiteral("GeneratorDevice"));
    QCOMPARE(device.deviceVersion(), QStringLiteral("1"));
    QVERIFY(!device.hasBattery() && !device.hasImpedance() && !device.hasAccelerometer());
    QCOMPARE(device.samplingRate(), 0.0f);
    QCOMPARE(device.channelCount(), 0);
    QCOMPARE(device.signalType(), int(GeneratorVirtualDevice::Random));
    QCOMPARE(device.amplitude(), 250.0f);
    QCOMPARE(device.ecgHrv(), 0.5f);
    QCOMPARE(QMetaType::fromName("GeneratorType"),
        QMetaType::fromType<GeneratorVirtualDevice::GeneratorType>());
}

void TestGeneratorVirtualDevice::deliversExactlyTheRatePerSecond_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("type");
    for (int rate : {125, 250, 500, 1000}) {
        QTest::addRow("%d Hz sine", rate) << rate << int(GeneratorVirtualDevice::Sine);
        QTest::addRow("%d Hz ECG", rate) << rate << int(GeneratorVirtualDevice::ECG);
    }
}

void TestGeneratorVirtualDevice::deliversExactlyTheRatePerSecond()
{
    QFETCH(int, rate);
    QFETCH(int, type);

    Rig rig;
    rig.device.setSettings(float(rate), 10, 1, 100, twoChannels, type, 0);
    rig.device.start(0);
    QCOMPARE(rig.tick(), -1); // pacing begins
    for (int second = 1; second <= 5; ++second) {
        int total = 0;
        // Over one second of timer periods, the fractional samples carried between ticks must add
        // up to exactly the rate, for example 125 at 125 Hz.
        for (int i = 0; i < 1000 / GeneratorVirtualDevice::timerIntervalMs; ++i) {
            const int samples = rig.tick();
            QVERIFY2(samples != -2, "channels of different lengths in one block");
            total += qMax(samples, 0);
        }
        // Every one of the five seconds must match exactly, so rounding never drifts across
        // seconds.
        QCOMPARE(total, rate);
    }
}

void TestGeneratorVirtualDevice::blocksAlternateAt250Hz()
{
    Rig rig;
    rig.device.setSettings(250, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Sine, 0);
    rig.device.start(0);
    rig.tick();
    QList<int> sizes;
    for (int i = 0; i < 6; ++i)
        sizes.append(rig.tick());
    // The alternation means 12.5 samples fall due per period. The half sample carried over makes
    // each pair of ticks deliver 25.
    QCOMPARE(sizes, (QList<int> {12, 13, 12, 13, 12, 13}));
    // A late timer is made up by the next tick.
    QCOMPARE(rig.tick(120), 30);
}

void TestGeneratorVirtualDevice::firstTickAfterSettingsDeliversNothing()
{
    Rig rig;
    rig.device.setSettings(250, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Sine, 0);
    rig.device.start(0);
    rig.tick();
    QCOMPARE(rig.tick(), 12);
    // New settings restart pacing: the next tick is empty, and then a full period at 500 Hz gives
    // 25 samples, twice the 12.5 of 250 Hz.
    rig.device.setSettings(500, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Saw, 0);
    QCOMPARE(rig.tick(), -1);
    QCOMPARE(rig.tick(), 25);
}

void TestGeneratorVirtualDevice::restartAfterPauseDoesNotBurst()
{
    // The pacing time survived a stop, so the first tick after a later start delivered the
    // whole pause (a minute here: 15,000 samples per channel) as one block.
    Rig rig;
    rig.device.setSettings(250, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Sine, 0);
    rig.device.open();
    rig.tick();
    QCOMPARE(rig.tick(), 12);
    rig.device.stop();
    rig.clock->advance(60'000);
    rig.device.start(0);
    // The first tick after start only resets pacing, so the minute spent stopped produces no
    // samples.
    QCOMPARE(rig.tick(), -1);
    QCOMPARE(rig.tick(), 12);
}

void TestGeneratorVirtualDevice::wallClockStepDoesNotBurst()
{
    Rig rig;
    rig.device.setSettings(250, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Sine, 0);
    rig.device.start(0);
    rig.tick();
    rig.tick();
    rig.clock->setEpochMs(rig.clock->epochMs() + 3'600'000); // an hour forward
    // An epoch step is not counted as elapsed time: 13 is simply the alternation's next value
    // after the unchecked 12 of the previous tick.
    QCOMPARE(rig.tick(), 13);
    rig.clock->setEpochMs(rig.clock->epochMs() - 7'200'000); // two hours back
    // A step backwards also leaves pacing intact: the tick gives the normal 12.
    QCOMPARE(rig.tick(), 12);
}

void TestGeneratorVirtualDevice::startStopAndConnectionState()
{
    Rig rig;
    QSignalSpy connected(&rig.device, &AbstractDevice::connected);
    QVERIFY(!rig.device.isRunning());
    QVERIFY(rig.device.start(125));
    QVERIFY(rig.device.isRunning());
    // Connected from the start, before any block.
    QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
    // connected is emitted as soon as start succeeds, before any block exists.
    QCOMPARE(connected.count(), 1);

    QVERIFY(rig.device.stop());
    QVERIFY(!rig.device.isRunning());
    QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
    rig.device.open();
    QVERIFY(rig.device.isRunning());
    // Opening again after stop leaves the count at 1, so connected is not emitted a second time.
    QCOMPARE(connected.count(), 1);
    rig.device.close();
    QVERIFY(!rig.device.isRunning());
    QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
}

void TestGeneratorVirtualDevice::settingsObject_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("second");
    QTest::addColumn<float>("modulation");

    QTest::newRow("DoubleSine takes the second frequency")
        << int(GeneratorVirtualDevice::DoubleSine) << 7.5f << 0.0f;
    QTest::newRow("ModulatedSine takes it as modulation")
        << int(GeneratorVirtualDevice::ModulatedSine) << 0.0f << 7.5f;
    QTest::newRow("Sine ignores it") << int(GeneratorVirtualDevice::Sine) << 0.0f << 0.0f;
}

void TestGeneratorVirtualDevice::settingsObject()
{
    QFETCH(int, type);
    QFETCH(float, second);
    QFETCH(float, modulation);

    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setGeneratorSamplingRate(500);
    settings.setGeneratorBaseFrequency(12);
    settings.setGeneratorFrequencyIncrement(0.5f);
    settings.setGeneratorAmplitude(80);
    // The expected names O1 and T3 show that entries are trimmed and empty ones dropped.
    settings.setGeneratorChannelNames(QStringLiteral("O1, ,T3,,"));
    settings.setSignalType(GeneratorVirtualDevice::GeneratorType(type));
    // Every row sets 7.5; the data rows say whether it should appear as secondFrequency, as
    // modulationFrequency, or in neither.
    settings.setGeneratorSecondFrequency(7.5f);
    settings.setGeneratorECGbpm(72);
    settings.setGeneratorECGHRV(0.3f);

    Rig rig;
    rig.device.setSettings(&settings);
    QCOMPARE(rig.device.samplingRate(), 500.0f);
    QCOMPARE(rig.device.baseFrequency(), 12.0f);
    QCOMPARE(rig.device.frequencyIncrement(), 0.5f);
    QCOMPARE(rig.device.amplitude(), 80.0f);
    QCOMPARE(rig.device.channelNames(), (QList<QString> {"O1", "T3"}));
    QCOMPARE(rig.device.channelCount(), 2);
    QCOMPARE(rig.device.signalType(), type);
    QCOMPARE(rig.device.secondFrequency(), second);
    QCOMPARE(rig.device.modulationFrequency(), modulation);
    QCOMPARE(rig.device.ecgBpm(), 72.0f);
    QCOMPARE(rig.device.ecgHrv(), 0.3f);

    rig.device.setSettings(nullptr); // ignored
    QCOMPARE(rig.device.samplingRate(), 500.0f);
}

void TestGeneratorVirtualDevice::unknownSignalTypeMakesNothing()
{
    Rig rig;
    // A type number of 42 produces no block on any tick, not even an empty one.
    rig.device.setSettings(250, 10, 0, 250, twoChannels, 42, 0);
    rig.device.start(0);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rig.tick(), -1);
}

void TestGeneratorVirtualDevice::zeroRateOrNoChannelMakesNothing()
{
    Rig rig;
    rig.device.start(0); // never configured: rate 0, no channel
    rig.tick();
    QCOMPARE(rig.tick(), -1);
    rig.device.setSettings(250, 10, 0, 250, {}, GeneratorVirtualDevice::Sine, 0);
    rig.tick();
    QCOMPARE(rig.tick(), -1);
    rig.device.setChannelNames(twoChannels);
    // setChannelNames does not restart pacing: the very next tick already delivers a block.
    QCOMPARE(rig.tick(), 13);
    // A rate set to 0 used to keep the old pacing while the sines divided by the new rate of 0,
    // so every tick delivered a block of NaN samples.
    rig.device.setFrequency(0);
    QCOMPARE(rig.tick(), -1);
}

void TestGeneratorVirtualDevice::generatorsDoNotShareWaveformState()
{
    // Two generators (two engines) must each produce their own continuous wave; with one
    // process-wide sine counter, each would skip the samples the other had taken.
    Rig alone;
    Rig first;
    Rig second;
    // All three generators start with the same settings and the same ticks; alone serves as the
    // reference, with no sibling ticking between its calls.
    for (Rig *rig : {&alone, &first, &second}) {
        rig->device.setSettings(250, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Sine, 0);
        rig->device.start(0);
        rig->tick();
    }
    for (int i = 0; i < 10; ++i) {
        alone.tick();
        first.tick();
        second.tick();
        // The last emission's whole argument list is compared, so first's block must equal alone's
        // sample for sample even though second ticks in between.
        QCOMPARE(first.blocks.last(), alone.blocks.last());
    }
    // Ten ticks after pacing starts give five 12/13 pairs, 5 × 25 = 125 samples.
    QCOMPARE(first.device.waveform().sampleIndex(), 125);
    QCOMPARE(second.device.waveform().sampleIndex(), 125);
}

void TestGeneratorVirtualDevice::runsOnItsTimer()
{
    GeneratorVirtualDevice device;
    device.setSettings(1000, 10, 0, 250, twoChannels, GeneratorVirtualDevice::Sine, 0);
    QSignalSpy blocks(&device, &AbstractDevice::dataReady);
    device.open();
    // With no manual clock set, open runs the device's own timer, and QTRY_VERIFY processes events
    // until two blocks arrive or the default timeout ends.
    QTRY_VERIFY(blocks.count() >= 2);
    device.stop();
}

QTEST_GUILESS_MAIN(TestGeneratorVirtualDevice)
#include "tst_generatorvirtualdevice.moc"
