// The device commands on an engine that offers the signal generator: search, selection by id
// and sn with every error text, the node state, the favourite, the montage names.
#include "commandtestserver.h"
#include "enginefeed.h"
#include "generatorrig.h"

#include "api/annotationcommands.h"
#include "api/devicecommands.h"
#include "signal/edfreader.h"
#include "signal/edfwriter.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

// Each slot builds its own engine rig or fake context and command server, so no state carries from
// one test to the next.
class TestDeviceCommands : public QObject
{
    Q_OBJECT
private slots:
    // Switches off every logging category under orvex for the whole run, so the test output shows
    // only the test results.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void selection_data();
    void selection();
    void noDevicesToChooseFrom();
    void searchThenStopEndsStopped();
    void startByNameAndState();
    void favourite();
    void nodeStateWithoutDevice();
    void stalledRecordingShowsAndRefusesAnnotations();
    void anotherDeviceEndsTheRecording();
};

// Each row gives the query arguments sent to both /getdeviceinfo and /startdevice, and the error
// text expected from each; an empty text means the generator is selected or started.
void TestDeviceCommands::selection_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("getError"); // empty: selects the generator
    QTest::addColumn<QString>("startError");
    const QString anyOf = "Please specify any of 'id' or 'sn' as an argument";
    QTest::newRow("id 0") << "id=0" << QString() << QString();
    // With one device the only valid id is 0, so id=1 equals the count and is refused by both
    // commands.
    QTest::newRow("id equal to the count") << "id=1"
                                           << "Index is out of range"
                                           << "Index is out of range";
    // The rows expect /getdeviceinfo to refuse a negative id while /startdevice still starts the
    // device.
    QTest::newRow("id -1") << "id=-1"
                           << "Index must be greater than zero" << QString();
    // A non-numeric id is read as 0 and selects the generator.
    QTest::newRow("id abc counts as 0") << "id=abc" << QString() << QString();
    QTest::newRow("sn any case") << "sn=gEnErAtOr" << QString() << QString();
    QTest::newRow("sn one letter") << "sn=G"
                                   << "Provided serial number is too short"
                                   << "Provided serial number is too short";
    QTest::newRow("sn unknown") << "sn=zz99"
                                << "Device with serial number 'zz99' not found"
                                << "Device with serial number 'zz99' not found";
    // When both keys are given the id is used, so id=5 fails even though the sn would match.
    QTest::newRow("id wins over sn") << "id=5&sn=Generator"
                                     << "Index is out of range"
                                     << "Index is out of range";
    // Argument names are matched case-sensitively: "SN" counts as no key at all.
    QTest::newRow("SN is not sn") << "SN=Generator" << anyOf << anyOf;
    QTest::newRow("neither") << "" << anyOf << anyOf;
}

// Starts a search, waits until the generator is found, then runs the row's arguments through both
// commands and checks the result, the error text and the engine's started state.
void TestDeviceCommands::selection()
{
    QFETCH(QString, arguments);
    QFETCH(QString, getError);
    QFETCH(QString, startError);
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QCOMPARE(api.http("/startsearch").value("result"), QJsonValue(true));
    // QTRY_VERIFY polls while the event loop runs, because the search reports devices
    // asynchronously.
    QTRY_VERIFY(rig.core()->getDeviceCount() > 0);
    // Only the generator: no EDF file is set for the player.
    QCOMPARE(api.http("/devicecount").value("deviceCount"), QJsonValue(1));
    const QJsonObject get = api.http(("/getdeviceinfo?" + arguments).toUtf8());
    // The result is true exactly when the row expects no error, so every row checks both the flag
    // and the text.
    QCOMPARE(get.value("result").toBool(), getError.isEmpty());
    QCOMPARE(get.value("error").toString(), getError);
    if (getError.isEmpty())
        QCOMPARE(get.value("info").toObject().value("name").toString(),
            GeneratorVirtualDevice::deviceName);
    const QJsonObject start = api.http(("/startdevice?" + arguments).toUtf8());
    QCOMPARE(start.value("result").toBool(), startError.isEmpty());
    QCOMPARE(start.value("error").toString(), startError);
    // Starting is asynchronous, so success is awaited for up to 5 s; on refusal the device must
    // not be running.
    if (startError.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(rig.core()->isDeviceStarted(), 5000);
    else
        QVERIFY(!rig.core()->isDeviceStarted());
    // Leaves the engine stopped before the rig is destroyed.
    rig.core()->stopDevice();
}

// No search has run, so the device list is empty and a start has nothing to pick from.
void TestDeviceCommands::noDevicesToChooseFrom()
{
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QCOMPARE(api.http("/startdevice?id=0").value("error").toString(),
        "There are no devices to choose from");
    QCOMPARE(api.http("/listdevices").value("devices"), QJsonValue(QJsonArray()));
    // The rig's engine has no node 1, so a search aimed there is refused.
    QCOMPARE(api.http("/startsearch?node=1").value("error").toString(),
        "This node index does not exist");
}

void TestDeviceCommands::searchThenStopEndsStopped()
{
    // The search start is posted to the node thread; a stop called at once ran before it, and
    // the search the client had just stopped began afterwards.
    QList<QString> order; // outlives the engine, which ends its search when destroyed
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    // The two signal handlers record the order in which the engine reports the search starting and
    // finishing.
    QObject::connect(rig.core(), &CortexCore::deviceSearchStarted, [&] { order << "started"; });
    QObject::connect(rig.core(), &CortexCore::deviceSearchFinished, [&] { order << "finished"; });
    api.bridge("startsearch");
    api.bridge("stopsearch");
    // Waits for both signals, then waits 20 ms more so that a late start would still land in the
    // list and make last() fail.
    QTRY_VERIFY(order.size() >= 2);
    QTest::qWait(20);
    QCOMPARE(order.first(), "started");
    QCOMPARE(order.last(), "finished");
    // The search must end stopped: the stop has to take effect after the queued start, not before
    // it.
    QVERIFY(!rig.core()->isSearchingDevices());
}

void TestDeviceCommands::startByNameAndState()
{
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    api.bridge("startsearch");
    QTRY_VERIFY(rig.core()->getDeviceCount() > 0);
    // The device list sent over WebSocket carries each device's channel modes.
    const QJsonArray devices = api.webSocket("listdevices").value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    QVERIFY(devices.first().toObject().contains("channelModes"));
    // Starts the device through a JSON WebSocket command that selects it by sn.
    QCOMPARE(api.webSocket("{\"command\": \"startDevice\", \"sn\": \"generatordev\", "
                           "\"channels\": \"x\"}")
                 .value("result"),
        QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->isDeviceStarted(), 5000);
    const QJsonObject state = api.http("/currentdeviceinfo");
    QCOMPARE(state.value("result"), QJsonValue(true));
    // Once started, the generator reports four named channels, a positive rate and one quality
    // value per channel.
    QCOMPARE(state.value("currentChannelsNames").toArray(), QJsonArray({"Fp1", "Fp2", "O1", "O2"}));
    QCOMPARE(state.value("currentChannels"), QJsonValue(4));
    QVERIFY(state.value("currentFrequency").toDouble() > 0);
    QCOMPARE(state.value("quality").toArray().size(), 4);
    // The state's device object leaves out the channel modes, and recordDuration is absent while
    // nothing records.
    QVERIFY(!state.value("device").toObject().contains("channelModes"));
    QVERIFY(!state.contains("recordDuration"));

    // Names: one per channel, split exactly at ",", refused while recording.
    QCOMPARE(api.http("/setmontage?channelnames=A,B,C").value("result"), QJsonValue(false));
    QCOMPARE(api.http("/setmontage").value("result"), QJsonValue(false));
    // The split keeps an empty field between two commas, so "A,,C,D" gives four names, one of them
    // empty.
    QCOMPARE(api.http("/setmontage?channelnames=A,,C,D").value("result"), QJsonValue(true));
    QCOMPARE(rig.core()->getCurrentMontageChannelNames(), QList<QString>({"A", "", "C", "D"}));
    // Once recording, the montage can no longer change, and the state gains recordDuration.
    QCOMPARE(api.http("/startrecord").value("result"), QJsonValue(true));
    QCOMPARE(api.http("/setmontage?channelnames=1,2,3,4").value("error").toString(),
        "Cannot change montage while recording is on");
    QVERIFY(api.http("/currentdeviceinfo").contains("recordDuration"));
    // /currentdevicesinfo lists one entry per node with its index and recording flag.
    const QJsonObject all = api.http("/currentdevicesinfo");
    QCOMPARE(all.value("devices").toArray().size(), 1);
    QCOMPARE(all.value("devices").toArray().first().toObject().value("node"), QJsonValue(0));
    QCOMPARE(
        all.value("devices").toArray().first().toObject().value("isRecording"), QJsonValue(true));
    // Stops the recording before the device so that neither outlives the rig.
    rig.core()->stopRecord();
    rig.core()->stopDevice();
}

void TestDeviceCommands::favourite()
{
    // The fake context alone is enough here, since the favourite is stored on the context.
    FakeApiContext context;
    CommandTestServer api(&context);
    QCOMPARE(api.http("/makefavorite").value("error").toString(),
        "Please specify 'value' as an argument (e.g. 'makefavorite?value=XXX)");
    // "abc" has three letters, one below the minimum of four.
    QCOMPARE(api.http("/makefavorite?value=abc").value("error").toString(),
        "Please provide a string of minimum 4 letters long");
    // The refused attempts left the favourite unset.
    QCOMPARE(context.favorite, QString());
    // The %20 in the query is decoded to a space, and the name is returned as given.
    QCOMPARE(api.http("/makefavorite?value=Orvex%20(1234)").value("result"), QJsonValue(true));
    QCOMPARE(api.http("/getfavoritedevicename").value("device").toString(), "Orvex (1234)");
}

void TestDeviceCommands::nodeStateWithoutDevice()
{
    FakeApiContext context;
    CommandTestServer api(&context);
    // Without a device the state has a false result but no error, zero channels and an empty
    // device name.
    const QJsonObject state = api.http("/currentdeviceinfo");
    QCOMPARE(state.value("result"), QJsonValue(false));
    QVERIFY(!state.contains("error"));
    QCOMPARE(state.value("currentChannels"), QJsonValue(0));
    // BSF2 is left out of the state until it is switched on.
    QVERIFY(!state.contains("BSF2"));
    QVERIFY(!state.contains("recordDuration"));
    QCOMPARE(state.value("device").toObject().value("name").toString(), QString());
    // The reply of this call is not checked.
    api.http("/setlpf?value=30");
    // Enables the second band-stop at 60 Hz directly on the engine; the state then reports it.
    context.engine->setBSF2(60, true);
    QCOMPARE(api.http("/currentdeviceinfo").value("BSF2").toDouble(), 60.0);
    // Changing the montage needs a connected device.
    QCOMPARE(api.http("/setmontage?channelnames=a").value("error").toString(),
        "Device is not connected");
}

void TestDeviceCommands::stalledRecordingShowsAndRefusesAnnotations()
{
    // A hung disk was invisible: isRecording true, recordDuration stuck and no recordError for
    // 30 s and more, and an annotation was accepted with its position and then lost. The EDF
    // file's writes wait in the recording's gate; the wait is measured on the test's clock.
    std::mutex mutex; // the gate's state outlives the engine and its writer threads
    std::condition_variable changed;
    bool held = false;
    bool waiting = false;
    FakeApiContext context;
    QTemporaryDir dir;
    CortexCore *core = context.engine.get();
    // The recording's files go into the temporary folder, which is removed when the test ends.
    core->setDataFolder(dir.path() + QLatin1Char('/'));
    EngineFeed feed(core, 2, 250);
    QVERIFY(feed.ready);
    // Installs the feed's clock as the current clock, and the scope guard puts back null however
    // the test leaves.
    Clock::setCurrent(feed.clock);
    auto restore = qScopeGuard([] { Clock::setCurrent(nullptr); });
    // The gate runs for each file write. Writes to non-EDF files pass at once; an EDF write blocks
    // as long as held is true.
    core->setRecordingGate([&](const QString &path) -> QString {
        if (!path.endsWith(QLatin1String(".edf")))
            return {};
        std::unique_lock<std::mutex> lock(mutex);
        // A write that finds held set marks waiting, which tells the test that a writer is now
        // stuck.
        waiting = held;
        changed.wait(lock, [&] { return !held; });
        return {};
    });
    // Clears held under the lock, then wakes every blocked writer.
    auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        changed.notify_all();
    };
    // Releases the gate at scope exit too: a failing QVERIFY returns early, and a writer left
    // blocked would hang when the engine is destroyed.
    auto releaseAtEnd = qScopeGuard(release);
    // held is still false here, so any gated write made while starting the recording passes.
    QVERIFY(core->startRecord(QStringLiteral("stall"), true));
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
    }
    feed.feed(20, 25);
    core->addLogItem(1, QStringLiteral("Step")); // hands the blocks over
    // Waits until a writer is actually blocked in the gate before moving the clock.
    QTRY_VERIFY([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }());
    // Moves the test clock forward while the write stays blocked, so the stall shows without any
    // real waiting.
    feed.clock->advance(5000);

    // Runs the command directly on the node, without a server.
    CurrentDeviceInfo info(&context, nullptr, nullptr);
    const QJsonObject state = runNodeCommand(info, core);
    QCOMPARE(state.value("isRecording"), QJsonValue(true));
    // The stalled recording stays marked as recording but is also flagged stalled, with an error
    // naming the incomplete write.
    QCOMPARE(state.value("recordStalled"), QJsonValue(true));
    QVERIFY2(state.value("recordError").toString().contains("has not completed a write"),
        qPrintable(state.value("recordError").toString()));

    AddEDFAnnotation annotate(&context, nullptr, nullptr);
    QJsonObject reply;
    QMap<QString, QString> args {{QStringLiteral("text"), QStringLiteral("lost")}};
    // The annotation is refused instead of being accepted with a position: pos is -1 and the error
    // repeats the stall.
    QVERIFY(!annotate.processNodeCommand(core, Referrer::HTTP, reply, args));
    QCOMPARE(reply.value("pos"), QJsonValue(-1));
    QVERIFY2(reply.value("error").toString().contains("has not completed a write"),
        qPrintable(reply.value("error").toString()));

    release();
    // Once the write completes, the stall flag and the error both disappear from the state.
    QTRY_VERIFY(!runNodeCommand(info, core).contains("recordStalled"));
    QVERIFY(!runNodeCommand(info, core).contains("recordError"));
    core->stopRecord();
}

void TestDeviceCommands::anotherDeviceEndsTheRecording()
{
    // The EDF player started during a recording of the generator wrote its blocks into the
    // generator's files (its signal under the generator's labels and rate), and the client
    // learnt nothing.
    GeneratorRig rig(QStringLiteral("O1,O2"));
    const QString player = rig.dir.filePath(QStringLiteral("player.edf"));
    {
        // Writes a three-channel player file at 128 Hz with 128 * 4 = 512 zero samples per
        // channel, which is four seconds.
        EDFWriter writer(player, {"CH0", "CH1", "CH2"}, 128);
        writer.writeData(QList<QList<float>>(3, QList<float>(128 * 4, 0.0f)));
        writer.close();
    }
    // With the EDF path set, the search finds the player as a second device.
    rig.virtualDevices.setEDFPath(player);
    CommandTestServer api(&rig.context);
    QCOMPARE(api.http("/startsearch").value("result"), QJsonValue(true));
    QTRY_COMPARE(rig.core()->getDeviceCount(), 2);
    QCOMPARE(api.http("/startdevice?sn=generator").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->isDeviceStarted(), 5000);
    QCOMPARE(api.http("/startrecord?path=sw").value("result"), QJsonValue(true));
    // Waits until the recording has at least one unit of duration, so the files already hold
    // generator data.
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->currentRecordDuration() >= 1, 20000);

    // Starting the player during the recording must end the recording rather than feed its blocks
    // into the generator's files.
    QCOMPARE(api.http("/startdevice?sn=EDFVirtual").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.core()->isRecording(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->isDeviceStarted(), 5000);
    // The reason names the old device's channels and rate; the rest of the text is checked by
    // startsWith and endsWith.
    const QString reason = "Recording ended: the device changed from GeneratorDevice (O1,O2 at ";
    const QJsonObject state = api.http("/currentdeviceinfo");
    QCOMPARE(state.value("isRecording"), QJsonValue(false));
    QVERIFY2(state.value("recordError").toString().startsWith(reason),
        qPrintable(state.value("recordError").toString()));
    QVERIFY(state.value("recordError")
                .toString()
                .endsWith("to EDFVirtualDevice (CH0,CH1,CH2 at 128 Hz)"));
    // /stoprecord after the end still reports the reason, and a late annotation is refused with
    // it.
    QVERIFY(api.http("/stoprecord").value("recordError").toString().startsWith(reason));
    const QJsonObject annotation = api.http("/addedfannotation?text=late");
    QCOMPARE(annotation.value("result"), QJsonValue(false));
    QVERIFY2(annotation.value("error").toString().contains(reason),
        qPrintable(annotation.value("error").toString()));

    // The files hold the generator's channels alone, and say why they end.
    QTRY_VERIFY(rig.core()->recordFilesInProgress().isEmpty());
    EDFReader reader(rig.dir.filePath(QStringLiteral("sw.edf")));
    QVERIFY(reader.open());
    QCOMPARE(reader.getChannelNames(), QList<QString>({"O1", "O2"}));
    QFile log(rig.dir.filePath(QStringLiteral("sw.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log holds a tab-separated stop-reason line with the same text.
    QVERIFY(QString::fromUtf8(log.readAll()).contains("\tRECORD_STOP_REASON\t" + reason));
    rig.core()->stopDevice();
}

QTEST_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
