// CortexCore's device search, start of found devices, their signals and the reconnection of a
// lost device, with a fake discovery and fake devices.

#include "cortexcorefixtures.h"
#include "fakedevicediscovery.h"

#include "engine/cortexcore.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/edfvirtualdevice.h"
#include "engine/devices/generatorvirtualdevice.h"
#include "engine/devices/virtualdevicessettings.h"
#include "foundation/globalconsole.h"
#include "signal/edfwriter.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using namespace cortexfixtures;

namespace {

// An engine with a fake discovery and a factory that makes fake devices of channels channels.
struct SearchRig
{
    explicit SearchRig(int channels = 8)
    {
        core.setDiscoveryAgent(&discovery);
        core.setDeviceFactory([this, channels](const QBluetoothDeviceInfo &info, QObject *parent) {
            auto *device = new FakeDevice(info.name(), channels, parent);
            made.append(device);
            return device;
        });
    }

    // The description offered for name by the last search.
    DeviceInfo found(const QString &name) const
    {
        for (const DeviceInfo &info : core.getFoundDevices())
            if (info.name == name)
                return info;
        return {};
    }

    FakeDeviceDiscovery discovery;
    CortexCore core;
    QList<QPointer<FakeDevice>> made;
};

QString writeEdf(const QString &folder, int channels)
{
    const QString path = folder + QStringLiteral("/player.edf");
    QList<QString> names;
    for (int c = 0; c < channels; ++c)
        names.append(QStringLiteral("E%1").arg(c));
    EDFWriter writer(path, names, 250);
    writer.writeData(zeros(channels, 500));
    writer.close();
    return path;
}

} // namespace

class TestCortexCoreSearch : public QObject
{
    Q_OBJECT

private slots:
    void virtualSourcesAreOffered_data();
    void virtualSourcesAreOffered();
    void generatorStartsOnceAnnounced();
    void runningDeviceIsDescribedAsItRuns();
    void searchWithoutAdapterFinishesAtOnce();
    void discoveredNamesAreFilteredAndDescribed();
    void headsetStartsInItsModeAndConnects();
    void failedStartDoesNotBlockTheName();
    void searchesFreeTheirDeviceObjects();
    void blocksOfAReplacedDeviceAreDropped();
    void stopDeviceSearchFromAnotherThread();
    void lostDeviceIsSearchedUntilSeenAgain();
};

void TestCortexCoreSearch::virtualSourcesAreOffered_data()
{
    QTest::addColumn<QString>("generatorNames");
    QTest::addColumn<bool>("edfExists");
    QTest::addColumn<QList<QString>>("offered");

    QTest::newRow("both, names with blanks")
        << " Fp1 , Fp2 ,O1 " << true
        << QList<QString>({GeneratorVirtualDevice::deviceName, EDFVirtualDevice::deviceName});
    QTest::newRow("no generator names")
        << " , " << true << QList<QString>({EDFVirtualDevice::deviceName});
    QTest::newRow("no EDF file") << "Fp1" << false
                                 << QList<QString>({GeneratorVirtualDevice::deviceName});
}

void TestCortexCoreSearch::virtualSourcesAreOffered()
{
    QFETCH(QString, generatorNames);
    QFETCH(bool, edfExists);
    QFETCH(QList<QString>, offered);

    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(generatorNames);
    settings.setEDFPath(
        edfExists ? writeEdf(dir.path(), 4) : dir.filePath(QStringLiteral("missing.edf")));

    SearchRig rig;
    rig.discovery.adapterReady = false;
    rig.core.setVirtualDeviceSettings(&settings);
    QSignalSpy found(&rig.core, &CortexCore::deviceFound);
    QSignalSpy finished(&rig.core, &CortexCore::deviceSearchFinished);
    QVERIFY(rig.core.startDeviceSearch());

    QList<QString> names;
    for (const QList<QVariant> &args : found)
        names.append(args.at(0).value<DeviceInfo>().name);
    QCOMPARE(names, offered);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!rig.core.isSearchingDevices());

    if (offered.contains(GeneratorVirtualDevice::deviceName)
        && generatorNames.contains(QLatin1String("Fp2"))) {
        const DeviceInfo generator = rig.found(GeneratorVirtualDevice::deviceName);
        QCOMPARE(generator.channelNames, QList<QString>({"Fp1", "Fp2", "O1"}));
        QCOMPARE(generator.preferredChannelCount, 3);
        QCOMPARE(generator.maxChannels, 10);
        QCOMPARE(generator.model, QStringLiteral("Virtual"));
    }
    if (edfExists) {
        const DeviceInfo player = rig.found(EDFVirtualDevice::deviceName);
        QCOMPARE(player.channelCount, 4);
        QCOMPARE(player.maxChannels, 4);
        QCOMPARE(player.preferredChannelCount, 8);
    }
}

void TestCortexCoreSearch::generatorStartsOnceAnnounced()
{
    // The generator is announced by its start, and its first block made it connected, which
    // announced it a second time.
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(QStringLiteral("Fp1,Fp2"));
    SearchRig rig;
    rig.core.setVirtualDeviceSettings(&settings);
    rig.core.setFilters(30, 1, 50, 0);
    rig.core.startDeviceSearch();

    QList<QString> order;
    QObject::connect(&rig.core, &CortexCore::deviceStarted, [&] { order << "started"; });
    QObject::connect(&rig.core, &CortexCore::deviceStartedInfo, [&] { order << "info"; });
    QObject::connect(&rig.core, &CortexCore::deviceBatteryLevelUpdated,
        [&](int level) { order << QStringLiteral("battery %1").arg(level); });
    QSignalSpy finished(&rig.core, &CortexCore::deviceSearchFinished);
    QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);

    QVERIFY(rig.core.startDevice(rig.found(GeneratorVirtualDevice::deviceName), {}, -1));
    QCOMPARE(order, QList<QString>({"started", "info", "battery -1"}));
    QCOMPARE(finished.count(), 1); // the start ends the search
    QCOMPARE(rig.core.getCurrentMontageChannelNames(), QList<QString>({"Fp1", "Fp2"}));
    QCOMPARE(rig.core.getFilter(CortexCore::LPF, 1), 30.0f);

    QTRY_VERIFY_WITH_TIMEOUT(results.count() >= 2, 5000);
    QVERIFY(rig.core.isDeviceStarted());
    QCOMPARE(order.count(QStringLiteral("started")), 1);
}

void TestCortexCoreSearch::runningDeviceIsDescribedAsItRuns()
{
    // The search listed the generator with 6 channels; its names became 4 before the start. The
    // device ran 4 channels while the engine described it with 6, and the recogniser refused
    // every state file of the running device.
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(QStringLiteral("O1,O2,Fp1,Fp2,T3,T4"));
    SearchRig rig;
    rig.core.setVirtualDeviceSettings(&settings);
    rig.core.startDeviceSearch();
    const DeviceInfo listed = rig.found(GeneratorVirtualDevice::deviceName);
    QCOMPARE(listed.channelCount, 6);
    settings.setGeneratorChannelNames(QStringLiteral("O1,O2,Fp1,Fp2"));
    rig.core.setVirtualDeviceSettings(&settings);

    QVERIFY(rig.core.startDevice(listed, {}, -1));
    const QList<QString> running {"O1", "O2", "Fp1", "Fp2"};
    QCOMPARE(rig.core.getCurrentMontageChannelNames(), running);
    const DeviceInfo current = rig.core.currentDeviceInfo();
    QCOMPARE(current.channelCount, 4);
    QCOMPARE(current.preferredChannelCount, 4);
    QCOMPARE(current.channelNames, running);
    QCOMPARE(current.name, listed.name);
}

void TestCortexCoreSearch::searchWithoutAdapterFinishesAtOnce()
{
    SearchRig rig;
    rig.discovery.adapterReady = false;
    QSignalSpy started(&rig.core, &CortexCore::deviceSearchStarted);
    QSignalSpy finished(&rig.core, &CortexCore::deviceSearchFinished);
    QSignalSpy found(&rig.core, &CortexCore::deviceFound);
    QVERIFY(rig.core.startDeviceSearch());
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(found.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(rig.discovery.starts, 0);

    // With an adapter the search goes on until the discovery ends it.
    rig.discovery.adapterReady = true;
    rig.core.startDeviceSearch();
    QTRY_COMPARE(rig.discovery.starts, 1);
    QVERIFY(rig.core.isSearchingDevices());
    emit rig.discovery.canceled();
    QTRY_VERIFY(!rig.core.isSearchingDevices());
    QCOMPARE(finished.count(), 2);
}

void TestCortexCoreSearch::discoveredNamesAreFilteredAndDescribed()
{
    SearchRig rig;
    QSignalSpy found(&rig.core, &CortexCore::deviceFound);
    rig.core.startDeviceSearch();
    rig.discovery.see(QString());
    rig.discovery.see(QStringLiteral("Speaker-42"));
    rig.discovery.see(QStringLiteral("orvex-8 (A1B2)"));
    QTRY_COMPARE(found.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(found.count(), 1);
    QCOMPARE(rig.made.size(), 1); // names outside the allowed list make no object
    const DeviceInfo info = found.at(0).at(0).value<DeviceInfo>();
    QCOMPARE(info.name, QStringLiteral("orvex-8 (A1B2)"));
    QCOMPARE(info.serialNumber, QStringLiteral("A1B2"));
    QCOMPARE(info.model, QStringLiteral("Orvex"));
    QCOMPARE(info.channelModes, (QMap<int, float> {{8, 125.0f}}));
    QCOMPARE(rig.core.getDeviceCount(), 1);
}

void TestCortexCoreSearch::headsetStartsInItsModeAndConnects()
{
    SearchRig rig;
    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    QSignalSpy started(&rig.core, &CortexCore::deviceStarted);

    // Mode 4 is not one of the device's modes: its largest (8) is used.
    QVERIFY(rig.core.startDevice(rig.found("Orvex-8 (X)"), {}, 4));
    FakeDevice *device = rig.made.first();
    QCOMPARE(device->opens, 1);
    QCOMPARE(device->startedRate, 125);
    QCOMPARE(rig.core.getCurrentMontageChannelNames(), OrvexDevice::OV_ChanNames8);
    QCOMPARE(started.count(), 0); // until the device reports connected

    // The name being started is refused a second time.
    QVERIFY(!rig.core.startDevice(rig.found("Orvex-8 (X)"), {}, -1));

    device->push(ramp(8, 5, 0));
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(rig.core.isDeviceStarted());
    QTRY_VERIFY(rig.discovery.stops >= 2); // the connection also stops the discovery
    QCOMPARE(rig.core.currentDevice(), device);

    rig.core.stopDevice();
    QCOMPARE(device->stops, 1);
    QCOMPARE(device->closes, 1);
    QVERIFY(!rig.core.currentDevice());
}

void TestCortexCoreSearch::failedStartDoesNotBlockTheName()
{
    // A start that failed (no channel modes) kept its name as the one being connected, so every
    // later start of that name was refused with "ALREADY CONNECTING TO THIS DEVICE".
    SearchRig rig(3); // three channels: no channel mode
    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-3"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    QSignalSpy starting(&rig.core, &CortexCore::deviceStarting);
    const DeviceInfo odd = rig.found("Orvex-3");
    QVERIFY(odd.channelModes.isEmpty());
    QVERIFY(!rig.core.startDevice(odd, {}, -1));
    QVERIFY(!rig.core.startDevice(odd, {}, -1));
    QCOMPARE(starting.count(), 2); // the second attempt was not refused as "already connecting"

    // With a mode added the same name starts.
    DeviceInfo fixed = odd;
    fixed.channelModes.insert(3, 250);
    QVERIFY(rig.core.startDevice(fixed, {}, 3));
    QCOMPARE(rig.made.first()->startedRate, 250);
}

void TestCortexCoreSearch::searchesFreeTheirDeviceObjects()
{
    // Every search made new device objects for what it found and kept the old ones as children
    // of the engine for good; a new EDF player read its file again at every search.
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath(QStringLiteral("VirtualDevices.xml")));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames(QStringLiteral("Fp1"));
    settings.setEDFPath(writeEdf(dir.path(), 2));
    SearchRig rig;
    rig.core.setVirtualDeviceSettings(&settings);

    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 3);
    const QList<AbstractDevice *> first = rig.core.getDeviceList();
    QPointer<FakeDevice> headset = rig.made.first();

    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 3);
    QTRY_VERIFY(headset.isNull());
    const QList<AbstractDevice *> second = rig.core.getDeviceList();
    int kept = 0;
    for (AbstractDevice *object : second)
        kept += first.contains(object) ? 1 : 0;
    QCOMPARE(kept, 2); // the generator and the player of the unchanged file
    QCOMPARE(rig.core.findChildren<AbstractDevice *>().size(), 3);
}

void TestCortexCoreSearch::blocksOfAReplacedDeviceAreDropped()
{
    // Blocks are delivered queued: those a device sent just before it was stopped or replaced
    // still reached the pipeline, against the next device's montage.
    SearchRig rig;
    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-8 (A)"));
    rig.discovery.see(QStringLiteral("Orvex-8 (B)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 2);
    QVERIFY(rig.core.startDevice(rig.found("Orvex-8 (A)"), {}, -1));
    FakeDevice *a = rig.made.at(0);
    QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);
    a->push(ramp(8, 5, 0));
    QTRY_COMPARE(results.count(), 1);

    a->push(ramp(8, 5, 5)); // queued, not yet processed
    QVERIFY(rig.core.startDevice(rig.found("Orvex-8 (B)"), {}, -1));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(results.count(), 1);
    rig.made.at(1)->push(ramp(8, 5, 0));
    QTRY_COMPARE(results.count(), 2);
}

void TestCortexCoreSearch::stopDeviceSearchFromAnotherThread()
{
    // The API stops a search from the GUI thread while the node thread runs the discovery
    // handlers; the search state must only ever change on the node thread. Here the engine's
    // thread is this one and the API's call comes from a second thread.
    SearchRig rig;
    rig.core.startDeviceSearch();
    QVERIFY(rig.core.isSearchingDevices());
    QThread *finishedOn = nullptr;
    int finished = 0;
    QObject::connect(&rig.core, &CortexCore::deviceSearchFinished, &rig.core, [&] {
        finishedOn = QThread::currentThread();
        ++finished;
    });

    std::thread api([&rig] { rig.core.stopDeviceSearch(); });
    api.join();
    // Posted, not run on the caller's thread.
    QCOMPARE(finished, 0);
    QVERIFY(rig.core.isSearchingDevices());
    QTRY_COMPARE(finished, 1);
    QCOMPARE(finishedOn, QThread::currentThread());
    QVERIFY(!rig.core.isSearchingDevices());
    QTRY_VERIFY(rig.discovery.stops >= 2);
}

void TestCortexCoreSearch::lostDeviceIsSearchedUntilSeenAgain()
{
    SearchRig rig;
    rig.core.setFilters(0, 0, 0, 0);
    rig.core.startDeviceSearch();
    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    const QList<MontageChannel> custom = plainMontage(8);
    QVERIFY(rig.core.startDevice(rig.found("Orvex-8 (X)"), custom, -1));
    FakeDevice *lost = rig.made.first();
    lost->push(ramp(8, 5, 0));
    QSignalSpy started(&rig.core, &CortexCore::deviceStarted);
    QSignalSpy searches(&rig.core, &CortexCore::deviceSearchStarted);

    lost->drop();
    QTRY_COMPARE(searches.count(), 1);
    QTRY_COMPARE(rig.discovery.starts, 2);
    // Another device seen, then the discovery ends: the search runs again.
    rig.discovery.see(QStringLiteral("Orvex-4 (Other)"));
    emit rig.discovery.finished();
    QTRY_COMPARE(searches.count(), 2);
    QCOMPARE(rig.made.size(), 2);
    QVERIFY(!rig.core.currentDevice());

    rig.discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.made.size(), 3);
    FakeDevice *again = rig.made.last();
    QTRY_COMPARE(again->startedRate, 125);
    QVERIFY(GlobalConsole::currentText().contains(QStringLiteral("RESTART DEVICE Orvex-8 (X)")));
    // Restarted with the montage it was lost with.
    QCOMPARE(rig.core.getCurrentMontageChannelNames(),
        QList<QString>({"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"}));
    again->push(ramp(8, 5, 0));
    QTRY_COMPARE(started.count(), 1);

    // Found again and started: the search does not repeat any more.
    emit rig.discovery.finished();
    QCoreApplication::processEvents();
    QCOMPARE(searches.count(), 2);
}

QTEST_MAIN(TestCortexCoreSearch)
#include "tst_cortexcoresearch.moc"
