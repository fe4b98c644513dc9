// What a device, its discovery or its settings can do to the engine without freezing it or
// spoiling a recording: a kept EDF player started again, generator settings changed while it
// records, a lost device whose discovery reports come in any order or whose adapter is not
// ready, the montage a restarted device gets, and packet counters that repeat or go back.

#include "cortexcorefixtures.h"
#include "fakedevicediscovery.h"

#include "engine/cortexcore.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/simulatedheadset.h"
#include "engine/devices/edfvirtualdevice.h"
#include "engine/devices/generatorvirtualdevice.h"
#include "engine/devices/virtualdevicessettings.h"
#include "foundation/clock.h"
#include "foundation/globalconsole.h"
#include "foundation/manualclock.h"
#include "signal/edfreader.h"
#include "signal/edfwriter.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace cortexfixtures;

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// An engine with a fake discovery and fake devices of eight channels, recording into a
// temporary data folder on a manual clock (also the process clock of the recording's files).
struct Rig
{
    Rig()
    {
        Clock::setCurrent(clock);
        core.setClock(clock);
        core.setDataFolder(dir.path() + QLatin1Char('/'));
        core.setFilters(0, 0, 0, 0);
        core.setDiscoveryAgent(&discovery);
        core.setDeviceFactory([this](const QBluetoothDeviceInfo &info, QObject *parent) {
            auto *device = new FakeDevice(info.name(), 8, parent);
            made.append(device);
            return device;
        });
    }
    ~Rig() { Clock::setCurrent(nullptr); }

    DeviceInfo found(const QString &name) const
    {
        for (const DeviceInfo &info : core.getFoundDevices())
            if (info.name == name)
                return info;
        return {};
    }

    // Starts the fake headset "Orvex-8 (X)" with montage and lets one block (samples 0-24)
    // through.
    FakeDevice *startHeadset(const QList<MontageChannel> &montage)
    {
        core.startDeviceSearch();
        discovery.see(QStringLiteral("Orvex-8 (X)"));
        if (!QTest::qWaitFor([this] { return core.getDeviceCount() == 1; }))
            return nullptr;
        if (!core.startDevice(found(QStringLiteral("Orvex-8 (X)")), montage, -1))
            return nullptr;
        FakeDevice *device = made.last();
        QSignalSpy results(&core, &CortexCore::newCortexDataResult);
        device->push(ramp(8, 25, 0)); // connected from its first block on
        return QTest::qWaitFor([&] { return results.count() == 1; }) ? device : nullptr;
    }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeDeviceDiscovery discovery;
    CortexCore core;
    QList<QPointer<FakeDevice>> made;
};

// U0 is device channel 7; U1 to U7 are device channel i minus device channel 0, doubled.
QList<MontageChannel> userMontage()
{
    QList<MontageChannel> montage {MontageChannel(QStringLiteral("U0"), 7, -1, 0, 0, 0, 1, 1, 0)};
    for (int i = 1; i < 8; ++i)
        montage.append(MontageChannel(QStringLiteral("U%1").arg(i), i, 0, 0, 0, 0, 2, 1, 0));
    return montage;
}

QList<QString> namesOf(const QList<MontageChannel> &montage)
{
    QList<QString> names;
    for (const MontageChannel &channel : montage)
        names.append(channel.name);
    return names;
}

// Runs one tick of a virtual device's timer now (the real timer may tick too: the pacer on the
// manual clock owes the same samples either way).
void tick(QObject *device)
{
    QMetaObject::invokeMethod(device, "onDataTimer", Qt::DirectConnection);
}

} // namespace

class TestCortexCoreDeviceFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { GlobalConsole::freeData(); }
    void cleanupTestCase() { GlobalConsole::freeData(); }

    void keptEdfPlayerPlaysAgain();
    void generatorSettingsReachTheEngine_data();
    void generatorSettingsReachTheEngine();
    void lostDeviceSeenAndSearchEndedAtOnce();
    void lostDeviceSearchOutlivesAnUnreadyAdapter();
    void userStopEndsTheReconnection();
    void restartedDeviceKeepsItsMontage();
    void packetLossMarksOnceASecond();
};

void TestCortexCoreDeviceFaults::keptEdfPlayerPlaysAgain()
{
    // A search keeps the EDF player of an unchanged file; stopping it had closed its file, and
    // the kept object never opened it again: started, it played nothing, for every later search.
    Rig rig;
    const QString path = rig.dir.filePath(QStringLiteral("player.edf"));
    {
        EDFWriter writer(path, {QStringLiteral("E0"), QStringLiteral("E1")}, 250);
        writer.writeData(ramp(2, 500, 0));
        writer.close();
    }
    VirtualDevicesSettings settings(rig.dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(QString());
    settings.setEDFPath(path);
    rig.core.setVirtualDeviceSettings(&settings);
    rig.discovery.adapterReady = false;

    for (int search = 1; search <= 3; ++search) {
        rig.core.startDeviceSearch();
        const DeviceInfo info = rig.found(EDFVirtualDevice::deviceName);
        QCOMPARE(info.channelCount, 2);
        QVERIFY(rig.core.startDevice(info, {}, -1));
        auto *player = rig.core.findChild<EDFVirtualDevice *>();
        QVERIFY(player);
        player->setClock(rig.clock);
        QVERIFY(player->isRunning());
        QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);
        tick(player);
        rig.clock->advance(200);
        tick(player);
        QTRY_VERIFY(results.count() >= 1);
        QVERIFY(rig.core.isDeviceStarted());
        QCOMPARE(rig.core.currentDeviceInfo().name, EDFVirtualDevice::deviceName);
        // From the start of the file at every start: 200 ms at 250 Hz.
        QCOMPARE(player->position(), 50);
        QCOMPARE(rig.core.findChildren<EDFVirtualDevice *>().size(), 1); // the same object
    }
}

void TestCortexCoreDeviceFaults::generatorSettingsReachTheEngine_data()
{
    QTest::addColumn<QString>("names");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("recordingGoesOn");
    QTest::addColumn<QList<QString>>("montageAfter");
    // The generator took new settings while the engine kept its montage, buffers and rate:
    // 1000 Hz blocks went on into a 250 Hz file (35 one-second records for 10.2 s), and with
    // fewer names every block was dropped while the device still showed as started.
    QTest::newRow("amplitude only: the recording goes on")
        << QStringLiteral("Fp1,Fp2") << 250 << true << QList<QString> {"Diff", "Fp2"};
    QTest::newRow("rate 250 to 1000 Hz: the recording ends")
        << QStringLiteral("Fp1,Fp2") << 1000 << false << QList<QString> {"Diff", "Fp2"};
    QTest::newRow("fewer channel names: the recording ends")
        << QStringLiteral("Fp1") << 250 << false << QList<QString> {"Fp1"};
}

void TestCortexCoreDeviceFaults::generatorSettingsReachTheEngine()
{
    QFETCH(QString, names);
    QFETCH(int, rate);
    QFETCH(bool, recordingGoesOn);
    QFETCH(QList<QString>, montageAfter);
    Rig rig;
    rig.discovery.adapterReady = false;
    VirtualDevicesSettings settings(rig.dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(QStringLiteral("Fp1,Fp2"));
    settings.setGeneratorSamplingRate(250);
    settings.setGeneratorAmplitude(100);
    rig.core.setVirtualDeviceSettings(&settings);
    rig.core.startDeviceSearch();
    QList<MontageChannel> montage = {MontageChannel(QStringLiteral("Diff"), 1, 0, 0, 0, 0, 1, 1, 0),
        MontageChannel(QStringLiteral("Fp2"), 1, -1, 0, 0, 0, 1, 1, 0)};
    QVERIFY(rig.core.startDevice(rig.found(GeneratorVirtualDevice::deviceName), montage, -1));
    auto *generator = rig.core.findChild<GeneratorVirtualDevice *>();
    QVERIFY(generator);
    generator->setClock(rig.clock);
    int delivered = 0; // samples per channel that reached the pipeline
    int width = 0;
    connect(&rig.core, &CortexCore::newDataByChannel, this, [&](const QList<QList<float>> &data) {
        delivered += int(data.first().size());
        width = int(data.size());
    });
    const auto playOneSecond = [&](int expected) {
        tick(generator); // pacing begins (or owes nothing yet)
        const int before = delivered;
        rig.clock->advance(1000);
        tick(generator);
        return QTest::qWaitFor([&] { return delivered - before == expected; });
    };
    QVERIFY(playOneSecond(250));
    rig.core.startRecord(QStringLiteral("generator"), true);
    const QString base = rig.core.lastRecordFileName();
    QVERIFY(playOneSecond(250));

    settings.setGeneratorAmplitude(200);
    settings.setGeneratorChannelNames(names);
    settings.setGeneratorSamplingRate(rate);
    QTRY_COMPARE(generator->amplitude(), 200.0f); // the settings reached the generator
    QCOMPARE(rig.core.getCurrentDeviceFrequency(), float(rate));
    QCOMPARE(rig.core.getCurrentMontageChannelNames(), montageAfter);
    QVERIFY(rig.core.currentDevice() == generator);
    QCOMPARE(rig.found(GeneratorVirtualDevice::deviceName).channelCount, int(montageAfter.size()));
    QCOMPARE(rig.core.isRecording(), recordingGoesOn);
    QVERIFY(playOneSecond(rate));
    QCOMPARE(width, int(montageAfter.size()));
    if (rig.core.isRecording())
        rig.core.stopRecord();

    // The file holds only what its header says: 250 Hz, two channels.
    EDFReader reader(base + QStringLiteral(".edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.getChannelNames(), QList<QString>({"Diff", "Fp2"}));
    QCOMPARE(reader.channelSamplingRate(0), 250.0);
    QCOMPARE(int(reader.lengthSamples()), recordingGoesOn ? 500 : 250);
    const QString log = readText(base + QStringLiteral(".log"));
    QCOMPARE(log.contains(QStringLiteral("RECORD_STOP_REASON")), !recordingGoesOn);
    if (!recordingGoesOn) {
        QVERIFY(GlobalConsole::currentText().contains(QStringLiteral(
            "Recording ended: the generator changed from 2 channels at 250 Hz to ")));
    }
}

void TestCortexCoreDeviceFaults::lostDeviceSeenAndSearchEndedAtOnce()
{
    // The discovery reported the lost device and then its end before the node thread handled
    // either: the restart was posted behind the end, whose repeated search freed the device
    // object; the restart then found none, cleared the awaited name and the search stopped.
    Rig rig;
    FakeDevice *lost = rig.startHeadset({});
    QVERIFY(lost);
    QSignalSpy searches(&rig.core, &CortexCore::deviceSearchStarted);
    lost->drop();
    QTRY_COMPARE(searches.count(), 1);
    QTRY_COMPARE(rig.discovery.starts, 2);

    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    emit rig.discovery.finished();
    QTRY_COMPARE(rig.made.size(), 2);
    QTRY_COMPARE(rig.made.last()->startedRate, 125);
    QCoreApplication::processEvents();
    QVERIFY(rig.made.last());
    QCOMPARE(rig.core.currentDevice(), rig.made.last().data());
    QCOMPARE(searches.count(), 1); // found: no further search
}

void TestCortexCoreDeviceFaults::lostDeviceSearchOutlivesAnUnreadyAdapter()
{
    // The adapter was not ready as the lost device's search began: that search finished at
    // once and none followed (only a failed discovery was retried).
    Rig rig;
    FakeDevice *lost = rig.startHeadset({});
    QVERIFY(lost);
    QSignalSpy searches(&rig.core, &CortexCore::deviceSearchStarted);
    rig.discovery.adapterReady = false;
    lost->drop();
    QTRY_COMPARE(searches.count(), 1);
    QVERIFY(!rig.core.isSearchingDevices());
    auto *retry = rig.core.findChild<QTimer *>(QStringLiteral("lostDeviceSearchRetry"));
    QVERIFY(retry);
    QVERIFY(retry->isActive());
    QCOMPARE(retry->interval(), 2000);

    // Still not ready at the retry: retried again.
    retry->start(0);
    QTRY_COMPARE(searches.count(), 2);
    QTRY_VERIFY(retry->isActive());
    // The adapter is back; the next retry runs the discovery, which then fails: retried too.
    rig.discovery.adapterReady = true;
    const int starts = rig.discovery.starts;
    retry->start(0);
    QTRY_COMPARE(searches.count(), 3);
    QTRY_COMPARE(rig.discovery.starts, starts + 1);
    emit rig.discovery.errorOccurred(QStringLiteral("input/output error"));
    QTRY_VERIFY(retry->isActive());
    retry->start(0);
    QTRY_COMPARE(searches.count(), 4);
    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.made.size(), 2);
    QTRY_COMPARE(rig.made.last()->startedRate, 125);
    QVERIFY(!retry->isActive());
}

void TestCortexCoreDeviceFaults::userStopEndsTheReconnection()
{
    Rig rig;
    FakeDevice *lost = rig.startHeadset({});
    QVERIFY(lost);
    QSignalSpy searches(&rig.core, &CortexCore::deviceSearchStarted);
    rig.discovery.adapterReady = false;
    lost->drop();
    QTRY_COMPARE(searches.count(), 1);
    auto *retry = rig.core.findChild<QTimer *>(QStringLiteral("lostDeviceSearchRetry"));
    QVERIFY(retry && retry->isActive());
    rig.core.stopDeviceSearch();
    QVERIFY(!retry->isActive());
    QVERIFY(GlobalConsole::currentText().contains(
        QStringLiteral("RECONNECTION TO Orvex-8 (X) STOPPED")));
    // Neither a late end of a discovery nor the device seen again restarts anything.
    rig.discovery.adapterReady = true;
    emit rig.discovery.finished();
    QCoreApplication::processEvents();
    QCOMPARE(searches.count(), 1);
}

void TestCortexCoreDeviceFaults::restartedDeviceKeepsItsMontage()
{
    // A lost device came back with the default montage while the recording went on under the
    // user's montage: the files continued under the old labels with differently derived
    // signals, and the KVD columns of the user's channels read 0.00.
    Rig rig;
    FakeDevice *lost = rig.startHeadset(userMontage());
    QVERIFY(lost);
    QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);
    rig.core.startRecord(QStringLiteral("montage"), true);
    lost->push(ramp(8, 125, 25));
    QTRY_COMPARE(results.count(), 1);
    lost->drop();
    QTRY_COMPARE(rig.discovery.starts, 2);
    QVERIFY(rig.core.isRecordPaused());

    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.made.size(), 2);
    FakeDevice *again = rig.made.last();
    QTRY_COMPARE(again->startedRate, 125);
    QCOMPARE(rig.core.getCurrentMontageChannelNames(), namesOf(userMontage()));
    again->push(ramp(8, 125, 5000));
    QTRY_COMPARE(results.count(), 2);
    QVERIFY(!rig.core.isRecordPaused());
    const QList<QString> paths = rig.core.stopRecord();

    EDFReader reader(paths.first());
    QVERIFY(reader.open());
    QCOMPARE(reader.getChannelNames(), namesOf(userMontage()));
    QCOMPARE(int(reader.lengthSamples()), 250);
    // Device channel 3 minus channel 0, doubled, before and after the loss: the same
    // derivation throughout.
    const QList<float> u3 = reader.getChannelDataFloat(3, 0, 250);
    QVERIFY(std::all_of(u3.cbegin(), u3.cend(), [](float v) { return std::abs(v - 6000) < 1; }));
    const QList<float> u0 = reader.getChannelDataFloat(0, 0, 250);
    QVERIFY(std::abs(u0.at(0) - 7025) < 1);
    QVERIFY(std::abs(u0.at(125) - 12000) < 1);
}

void TestCortexCoreDeviceFaults::packetLossMarksOnceASecond()
{
    // A headset whose counter repeats or steps back counted about 255 lost packets, and every
    // report became a mark of its own in the recording.
    Rig rig;
    QPointer<SimulatedHeadset> headset;
    rig.core.setDeviceFactory([&](const QBluetoothDeviceInfo &info, QObject *parent) {
        auto link = std::make_unique<SimulatedHeadset>(info.name());
        headset = link.get();
        return new OrvexDevice(std::move(link), parent);
    });
    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-8"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    QVERIFY(rig.core.startDevice(rig.core.getFoundDevices().first(), plainMontage(8), -1));
    QTRY_VERIFY(headset && headset->isStreaming());
    QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);
    headset->sendSamples(zeros(8, 3)); // one frame: packets 0-3
    QTRY_COMPARE(results.count(), 1);
    rig.core.startRecord(QStringLiteral("packets"), true);

    // A frame sent again (counters 0-3 after 0-3): a resynchronisation, no loss.
    headset->setNextCounter(0);
    headset->sendSamples(zeros(8, 3));
    headset->sendSamples(zeros(8, 3)); // 4-7
    QTRY_COMPARE(results.count(), 3);
    QVERIFY(!GlobalConsole::currentText().contains(QStringLiteral("PACKETS LOST")));

    // Three gaps of two packets within a second: marked at once, then held and summed.
    for (int gap = 0; gap < 3; ++gap) {
        headset->dropNextNotifications(2);
        headset->sendSamples(zeros(8, 6)); // two frames, the first broken
        rig.clock->advance(100);
    }
    QTRY_VERIFY(GlobalConsole::currentText().contains(QStringLiteral("PACKETS LOST: 2")));
    QTRY_COMPARE(results.count(), 6); // one whole frame after each gap
    QCOMPARE(GlobalConsole::currentText().count(QStringLiteral("PACKETS LOST")), 1);
    rig.clock->advance(1000);
    // The held sum is written by the timer when no later loss comes.
    QTRY_COMPARE_WITH_TIMEOUT(
        GlobalConsole::currentText().count(QStringLiteral("PACKETS LOST")), 2, 5000);
    const QList<QString> paths = rig.core.stopRecord();
    const QList<QString> marks = [&] {
        EDFReader reader(paths.first());
        return reader.open() ? reader.getAnnotations().values() : QList<QString>();
    }();
    QList<QString> lossMarks;
    for (const QString &mark : marks)
        if (mark.startsWith(QStringLiteral("Packets lost: ")))
            lossMarks.append(mark);
    // Each gap of two packets also drops the two received packets of its broken frame: 4 lost
    // each time, reported as 2 (the gap, marked at once), then 1 and 1 (the drops), held.
    QCOMPARE(lossMarks, QList<QString>({"Packets lost: 2", "Packets lost: 10"}));
}

QTEST_MAIN(TestCortexCoreDeviceFaults)
#include "tst_cortexcoredevicefaults.moc"
