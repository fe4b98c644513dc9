/*
 * Tests the application model end to end: each test stores settings first, then builds an
 * OrvexModel that reads them at construction, and checks what its nodes, threads and settings hold
 * afterwards. init gives every test a new ModelFolder, clears the fake download text and the
 * console, and turns off the start-up device search and the version check. makeModel passes hooks
 * so that downloads answer at once with nextDownload, the favourite countdown steps every 5 ms and
 * the API binds free local ports. A test that needs other hooks builds its model through
 * ModelFolder::makeModel instead.
 */
#include "app/appglobals.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/orvexversionchecker.h"
#include "engine/cortexcore.h"
#include "foundation/globalconsole.h"
#include "foundation/versionchecker.h"
#include "modelfolder.h"
#include "signal/customalgorithmdefinitions.h"
#include "signal/edfwriter.h"
#include "signal/recordingmark.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Fake online definitions: what the next download answers.
QString nextDownload;

} // namespace

// Qt Test runs every private slot in declaration order and calls init before each one and cleanup
// after it; a slot named X_data supplies the rows for X.
class tst_OrvexModel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nodeCount_data();
    void nodeCount();
    void nodesRunOnTheirOwnThreads();
    void settingsReachEveryCore();
    void spectrumSettingRestartsEveryNode();
    void thresholdWriteBack_data();
    void thresholdWriteBack();
    void favoriteCountdownStartsTheDevice();
    void favoriteCountdownIsCancelled_data();
    void favoriteCountdownIsCancelled();
    void secondFavoriteAfterACountdown();
    void builtInBlock_data();
    void builtInBlock();
    void storedAlgorithmsAreReplacedAtStart_data();
    void storedAlgorithmsAreReplacedAtStart();
    void builtInAlgorithmsGiveTheControls();
    void definitionsPastTheBoundAreCut();
    void downloadedDefinitions_data();
    void downloadedDefinitions();
    void versionCheckRunsFromEveryStart_data();
    void versionCheckRunsFromEveryStart();
    void forcedVersionCheckIsSetBackAtStart();
    void secretsAreNeverLogged();
    void storedNotchThatAmplifiesIsRefused();
    void finishWaitsForTheNodeThreads();
    void recordingRepairRunsOffTheGuiThread();

private:
    // Forwards to the static ModelFolder::store, so a test's settings changes reach the file the
    // next model reads.
    void store(const std::function<void(OrvexSettings &)> &change) { ModelFolder::store(change); }
    void storeNodes(int count);
    std::unique_ptr<OrvexModel> makeModel();

    // Owned per test: init creates it and cleanup destroys it, after the test's local models are
    // already gone.
    std::unique_ptr<ModelFolder> dir;
};

void tst_OrvexModel::init()
{
    // A fresh folder for each test, so values stored by one test do not reach the next.
    dir = std::make_unique<ModelFolder>();
    // A test that sets nextDownload would otherwise leave its reply for the next test's download.
    nextDownload.clear();
    // Several tests search GlobalConsole::currentText() for a line; clearing it means only this
    // test's output is searched.
    GlobalConsole::freeData();
    // The defaults every test starts from; a test that needs the version check on stores that
    // itself.
    store([](OrvexSettings &s) {
        s.setStartDeviceSearchOnStartup(false);
        s.setCheckForNewVersion(false);
    });
}

void tst_OrvexModel::cleanup()
{
    dir.reset();
}

// Both settings are needed: the count is ignored unless multiple devices are allowed, as the
// nodeCount rows show.
void tst_OrvexModel::storeNodes(int count)
{
    store([count](OrvexSettings &s) {
        s.setAllowMultipleDevices(true);
        s.setMultipleDevices(count);
    });
}

std::unique_ptr<OrvexModel> tst_OrvexModel::makeModel()
{
    OrvexModel::Hooks hooks;
    // Calls done synchronously with whatever nextDownload holds at call time, so a test sets
    // nextDownload before it calls downloadCustomAlgorithms.
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done(nextDownload); };
    // A 5 ms step lets the five-step countdown end within the QTRY timeouts.
    hooks.favoriteStepMs = 5;
    hooks.apiAddress = QHostAddress::LocalHost;
    hooks.apiWebSocketPort = 0; // free ports: the program's may be busy
    // The second argument is the HTTP port; 0 lets the system choose it, as with the WebSocket
    // port.
    return std::make_unique<OrvexModel>(
        dir->path() + "/", 0, dir->path() + "/http", nullptr, hooks);
}

void tst_OrvexModel::nodeCount_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("nodes");
    // Not allowed: one node whatever count is wanted.
    QTest::newRow("not allowed, 3") << false << 3 << 1;
    // Allowed but 7 wanted: the count is capped, giving 4 nodes.
    QTest::newRow("allowed, 7") << true << 7 << 4;
    // A wanted count of 0 still gives one node.
    QTest::newRow("allowed, 0") << true << 0 << 1;
    QTest::newRow("allowed, 2") << true << 2 << 2;
}

void tst_OrvexModel::nodeCount()
{
    QFETCH(bool, allow);
    QFETCH(int, wanted);
    QFETCH(int, nodes);
    // The static rule is checked first, then the model built from the same settings must agree
    // with it.
    QCOMPARE(OrvexModel::nodeCountFor(allow, wanted), nodes);
    store([&](OrvexSettings &s) {
        s.setAllowMultipleDevices(allow);
        s.setMultipleDevices(wanted);
    });
    auto model = makeModel();
    QCOMPARE(model->nodeCount, nodes);
    // The last valid index is nodes - 1; one past it and -1 both give a null core.
    QVERIFY(model->getCore(nodes - 1));
    QVERIFY(!model->getCore(nodes));
    QVERIFY(!model->getCore(-1));
    // Instance() points at this model while it lives.
    QCOMPARE(OrvexModel::Instance(), model.get());
}

void tst_OrvexModel::nodesRunOnTheirOwnThreads()
{
    storeNodes(2);
    auto model = makeModel();
    for (int i = 0; i < 2; ++i) {
        CortexCore *core = model->getCore(i);
        // Each core lives on its own QThread, the one getThread returns for the same index.
        QCOMPARE(core->thread(), model->getThread(i));
        QVERIFY(model->getThread(i)->isRunning());
        QVERIFY(core->thread() != QThread::currentThread());
        // Node names are one-based: index 0 is "C1", index 1 is "C2".
        QCOMPARE(core->getNodeName(), QStringLiteral("C%1").arg(i + 1));
        QCOMPARE(model->getCoreIndex(core), i);
    }
    QVERIFY(model->getThread(0) != model->getThread(1));
    // The first node's folder has no suffix; the second appends "2".
    QCOMPARE(model->getMentalStatesFolder(0), dir->path() + "/MentalStates/");
    QCOMPARE(model->getMentalStatesFolder(1), dir->path() + "/MentalStates2/");
}

void tst_OrvexModel::settingsReachEveryCore()
{
    storeNodes(2);
    store([](OrvexSettings &s) {
        s.setHPF(1.5f);
        s.setLPF(30);
        s.setBSF(60);
        s.setBSF2(25);
        s.setHPFOrder(2);
        s.setLPFOrder(6);
        s.setMeditationMinFrequency(7);
        s.setMeditationMaxFrequency(12);
    });
    auto model = makeModel();
    for (int i = 0; i < 2; ++i) {
        CortexCore *core = model->getCore(i);
        float lpf = 0, hpf = 0, bsf = 0, bsf2 = 0;
        // Out parameters come back in the order low-pass, high-pass, first band-stop, second
        // band-stop.
        core->getFilters(lpf, hpf, bsf, bsf2);
        QCOMPARE(lpf, 30.0f);
        QCOMPARE(hpf, 1.5f);
        QCOMPARE(bsf, 60.0f);
        QCOMPARE(bsf2, 25.0f);
        QCOMPARE(core->getHPFOrder(), 2);
        QCOMPARE(core->getLPFOrder(), 6);
        QCOMPARE(core->getMeditationLow(), 7.0f);
        QCOMPARE(core->getMeditationHigh(), 12.0f);
    }
    // A change reaches every core at once.
    model->settings->setMeditationMaxFrequency(13);
    // Checked without waiting: the new value must be visible on the second core as soon as the
    // setter returns.
    QCOMPARE(model->getCore(1)->getMeditationHigh(), 13.0f);
}

void tst_OrvexModel::spectrumSettingRestartsEveryNode()
{
    storeNodes(2);
    auto model = makeModel();
    for (int i = 0; i < 2; ++i) {
        CortexCore *core = model->getCore(i);
        // A set-up of four channels, as a started device leaves it, on the node's thread.
        DeviceInfo fourChannels;
        fourChannels.name = "Four";
        fourChannels.channelModes.insert(4, 250);
        // BlockingQueuedConnection runs startDevice on the core's thread and waits for it to
        // return, so the checks below see the started set-up.
        QMetaObject::invokeMethod(
            core, [core, fourChannels] { core->startDevice(fourChannels, {}, 4); },
            Qt::BlockingQueuedConnection);
    }
    model->applyAllSpectrumSettings();
    // applyAllSpectrumSettings alone gives a 4 s window on every node before any setting changes.
    QCOMPARE(model->getCore(1)->getSpectrumWindowSeconds(), 4.0f);
    // Changing the stored window size re-applies the spectrum settings on every node; the step and
    // Hanning values are checked with it.
    model->settings->setSpectrumWindowSizeSeconds(2.0);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(model->getCore(i)->getSpectrumWindowSeconds(), 2.0f);
        QCOMPARE(model->getCore(i)->getSpectrumWindowStepSeconds(), 0.2f);
        QCOMPARE(model->getCore(i)->getSpectrumHanningPercent(), 50.0f);
    }
}

void tst_OrvexModel::thresholdWriteBack_data()
{
    QTest::addColumn<int>("node");
    // The setting keys end in node + 1, so node 0 writes the keys ending in "1".
    QTest::newRow("first node, keys 1") << 0;
    QTest::newRow("second node, keys 2") << 1;
}

void tst_OrvexModel::thresholdWriteBack()
{
    QFETCH(int, node);
    storeNodes(2);
    auto model = makeModel();
    CortexCore *core = model->getCore(node);
    const QString n = QString::number(node + 1);
    CortexDataResult withRhythms;
    withRhythms.hasRhythms = true;
    withRhythms.hasMeditation = true;
    withRhythms.meditation.low = 12.5f;
    withRhythms.meditation.top = 40.0f;
    withRhythms.hasConcentration = true;
    withRhythms.concentration.low = 7.0f;
    withRhythms.concentration.top = 33.0f;
    // Same thresholds but without rhythms: such results are not counted toward the write-back.
    CortexDataResult withoutRhythms = withRhythms;
    withoutRhythms.hasRhythms = false;

    QSignalSpy saved(model->settings, &OrvexSettings::changedMeditationLowThreshold1);
    // 99 counted results interleaved with 99 uncounted ones: one short of the count that triggers
    // the write-back.
    for (int i = 0; i < 99; ++i) {
        emit core->newCortexDataResult(withRhythms);
        emit core->newCortexDataResult(withoutRhythms); // does not count
    }
    // Processing events and waiting lets any queued write land; the key still reads 0.
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QCOMPARE(model->settings->getValue("MeditationLowThreshold" + n).toFloat(), 0.0f);

    // The 100th counted result triggers the write-back of all four thresholds.
    emit core->newCortexDataResult(withRhythms); // the 100th with rhythms
    QTRY_COMPARE(model->settings->getValue("MeditationLowThreshold" + n).toFloat(), 12.5f);
    QCOMPARE(model->settings->getValue("MeditationTopThreshold" + n).toFloat(), 40.0f);
    QCOMPARE(model->settings->getValue("ConcentrationLowThreshold" + n).toFloat(), 7.0f);
    QCOMPARE(model->settings->getValue("ConcentrationTopThreshold" + n).toFloat(), 33.0f);
    // 2 - node names the other node's suffix: node 0 gives "2", node 1 gives "1"; that node's keys
    // stay at 0.
    const QString other = QString::number(2 - node);
    QCOMPARE(model->settings->getValue("MeditationLowThreshold" + other).toFloat(), 0.0f);

    // Stored in the file, and the next start of the node resumes from them.
    OrvexSettings reread;
    // A separate settings object reloaded from the file proves the values were saved, not only
    // held in memory.
    reread.reload();
    QCOMPARE(reread.getValue("MeditationTopThreshold" + n).toFloat(), 40.0f);
}

void tst_OrvexModel::favoriteCountdownStartsTheDevice()
{
    auto model = makeModel();
    QSignalSpy countdown(model.get(), &OrvexModel::favoriteDeviceTimeout);
    DeviceInfo headset;
    headset.name = "Orvex-8 (A1)";
    // The core's signal reaches the model, which adds the device to foundDevices.
    emit model->getCore(0)->deviceFound(headset);
    QTRY_COMPARE(model->foundDevices().size(), 1);
    // No favourite is set yet, so finding a device starts nothing.
    QCOMPARE(countdown.count(), 0); // not the favourite

    model->setFavoriteDevice("Orvex-8 (A1)"); // found already: the countdown starts at once
    // Five steps of the countdown, one emission each.
    QTRY_COMPARE(countdown.count(), 5);
    QList<int> values;
    for (const auto &arguments : countdown)
        values << arguments.at(0).toInt();
    // The values count down from 4 to 0; the device is started after the last.
    QCOMPARE(values, (QList<int> {4, 3, 2, 1, 0}));
    // The console line joins "Starting device" and the name with no space between.
    QVERIFY(GlobalConsole::currentText().contains("Starting deviceOrvex-8 (A1)"));

    // Found again later: no second countdown without a new favourite.
    emit model->getCore(0)->deviceFound(headset);
    // 50 ms would cover another full countdown at 5 ms a step; the count must stay at 5.
    QTest::qWait(50);
    QCOMPARE(countdown.count(), 5);
}

void tst_OrvexModel::favoriteCountdownIsCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a device starts on node 0") << "started";
    QTest::newRow("a search starts") << "search";
    QTest::newRow("the user cancels") << "manual";
}

void tst_OrvexModel::favoriteCountdownIsCancelled()
{
    QFETCH(QString, how);
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    // The hook has no delay of its own, so the countdown is held only by this step length.
    hooks.favoriteStepMs = 60000; // stays at 5 until cancelled
    // ModelFolder's own factory, used because this test needs hooks other than makeModel's.
    const auto owner = dir->makeModel(hooks);
    OrvexModel &model = *owner;
    QSignalSpy countdown(&model, &OrvexModel::favoriteDeviceTimeout);
    // Here the favourite is named before the device is found; finding it starts the countdown.
    model.setFavoriteDevice("Generator");
    DeviceInfo generator;
    generator.name = "Generator";
    emit model.getCore(0)->deviceFound(generator);
    // favoriteCountdown reads 5 while the first step is pending.
    QTRY_COMPARE(model.favoriteCountdown(), 5);
    if (how == "started")
        emit model.getCore(0)->deviceStarted();
    else if (how == "search")
        emit model.getCore(0)->deviceSearchStarted();
    else
        model.manualCancelFavoriteDeviceAutoStart();
    // Each way of cancelling emits exactly one signal carrying -1, and the countdown then reads
    // -1.
    QTRY_COMPARE(countdown.count(), 1);
    QCOMPARE(countdown.at(0).at(0).toInt(), -1);
    QCOMPARE(model.favoriteCountdown(), -1);
    // A new search also empties the list of found devices.
    if (how == "search")
        QVERIFY(model.foundDevices().isEmpty());
}

void tst_OrvexModel::secondFavoriteAfterACountdown()
{
    auto model = makeModel();
    DeviceInfo first;
    first.name = "First";
    DeviceInfo second;
    second.name = "Second";
    emit model->getCore(0)->deviceFound(first);
    emit model->getCore(0)->deviceFound(second);
    QTRY_COMPARE(model->foundDevices().size(), 2);
    QSignalSpy changed(model.get(), &OrvexModel::favoriteDeviceChanged);
    // Both devices are already found, so each new favourite starts its own countdown.
    model->setFavoriteDevice("First");
    QTRY_VERIFY(GlobalConsole::currentText().contains("Starting deviceFirst"));
    model->setFavoriteDevice("Second");
    QTRY_VERIFY(GlobalConsole::currentText().contains("Starting deviceSecond"));
    // One change signal per setFavoriteDevice call, and the second name is the one kept.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model->getFavoriteDevice(), "Second");
}

void tst_OrvexModel::builtInBlock_data()
{
    // The six definitions as the program documents them: name, type, the rest in key order.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QVariantList>("values");
    // Keys of a Rhythm definition in their required order; the values column leaves out name and
    // type.
    const QStringList band {
        "name", "type", "frequencyLow", "frequencyHigh", "color", "channels", "mode", "hidden"};
    // Keys of a Math definition in their required order.
    const QStringList formula {"name", "type", "func", "color"};
    // Each row tag begins with the line number 1 to 6, which builtInBlock uses to pick its line.
    QTest::newRow("1 alpha2") << "alpha2"
                              << "Rhythm" << band
                              << QVariantList {7, 10, "#b7d107", "O1,O2", "Average", true};
    QTest::newRow("2 Расслабление")
        << "Расслабление"
        << "Rhythm" << band << QVariantList {10, 14, "#5b2", "O1,O2", "Average", true};
    QTest::newRow("3 betaHigh") << "betaHigh"
                                << "Rhythm" << band
                                << QVariantList {13, 18, "#b52", "F3,F4,Fp1,Fp2", "Average", true};
    QTest::newRow("4 Theta") << "Theta"
                             << "Rhythm" << band
                             << QVariantList {4, 8, "#b52", "T3,T4", "Average", true};
    QTest::newRow("5 Восприимчивость")
        << "Восприимчивость"
        << "Math" << formula << QVariantList {"100*alpha2/Расслабление", "#fa8b1f"};
    QTest::newRow("6 Внимание") << "Внимание"
                                << "Math" << formula
                                << QVariantList {"100*betaHigh/Theta", "#a11cdf"};
}

void tst_OrvexModel::builtInBlock()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QStringList, keys);
    QFETCH(QVariantList, values);
    const QString block = OrvexModel::builtInAlgorithms();
    // Six lines joined by CR LF, no final line break, 820 bytes of UTF-8 (it was 782).
    QCOMPARE(block.toUtf8().size(), 820);
    QVERIFY(!block.endsWith('\n'));
    const QStringList lines = block.split("\r\n");
    QCOMPARE(lines.size(), 6);
    // The line index comes from the tag's first character: "3 betaHigh" gives 3, so index 2.
    const int row = QString(QTest::currentDataTag()).left(1).toInt() - 1;
    const QString line = lines.at(row);
    QVERIFY(!line.contains('\r') && !line.contains('\n'));
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    QCOMPARE(object.value("name").toString(), name);
    QCOMPARE(object.value("type").toString(), type);
    // Equal sizes mean the line has no keys beyond the expected ones.
    QCOMPARE(object.size(), keys.size());
    // Starts at key 2, since name and type were compared above; the values list is offset by the
    // same 2.
    for (int i = 2; i < keys.size(); ++i)
        QCOMPARE(object.value(keys.at(i)).toVariant(), values.at(i - 2));
    // The keys stand in the documented order.
    qsizetype at = -1;
    // Each quoted key must first occur after the one before it in the raw text: "name" before
    // "type", and so on to the last.
    for (const QString &key : keys) {
        const qsizetype next = line.indexOf('"' + key + '"');
        QVERIFY2(next > at, qPrintable(key));
        at = next;
    }
}

void tst_OrvexModel::storedAlgorithmsAreReplacedAtStart_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("the user's own")
        << R"({"name":"mine","type":"Math","func":"1+1","color":"#123"})";
    QTest::newRow("empty") << "";
    // The compact form of the same definitions (what earlier versions stored).
    QTest::newRow("same definitions, other spacing")
        << QString(OrvexModel::builtInAlgorithms()).remove(": ").remove(", ");
}

void tst_OrvexModel::storedAlgorithmsAreReplacedAtStart()
{
    // The built-in definitions were written only into an empty setting, so a stored text
    // survived every start.
    QFETCH(QString, stored);
    // Stored before the model exists, since the model reads the setting at construction.
    store([&](OrvexSettings &s) { s.setCustomAlgorithms(stored); });
    {
        auto model = makeModel();
        // Whatever was stored, the setting holds the built-in block once the model is up.
        QCOMPARE(model->settings->getCustomAlgorithms(), OrvexModel::builtInAlgorithms());
        // The four Rhythm definitions are hidden; only the two Math ones join meditation and
        // concentration as controls.
        QCOMPARE(model->getProportionalControls(),
            (QStringList {"meditation", "concentration", "Восприимчивость", "Внимание"}));
        // Every definition reaches the engine, hidden ones included: six in all.
        QCOMPARE(model->getCore(0)->getCustomAlgoritms().size(), 6);
    }
    // Saved: the file holds the built-in block too.
    OrvexSettings reread;
    // Reloading shows the replacement was written to the file during the model's life.
    reread.reload();
    QCOMPARE(reread.getCustomAlgorithms(), OrvexModel::builtInAlgorithms());
}

void tst_OrvexModel::builtInAlgorithmsGiveTheControls()
{
    storeNodes(2);
    auto model = makeModel();
    QCOMPARE(model->settings->getCustomAlgorithms(), OrvexModel::builtInAlgorithms());
    QCOMPARE(model->getProportionalControls(),
        (QStringList {"meditation", "concentration", "Восприимчивость", "Внимание"}));
    const QMap<QString, QString> colours = model->getControlColors();
    // meditation and concentration have fixed colours; the Math controls take theirs from the
    // color key of their line.
    QCOMPARE(colours.value("meditation"), "#3C0");
    QCOMPARE(colours.value("concentration"), "#C30");
    QCOMPARE(colours.value("Восприимчивость"), "#fa8b1f");
    QCOMPARE(colours.value("Внимание"), "#a11cdf");
    QVERIFY(model->getDiscreteControls().isEmpty());
    for (int i = 0; i < 2; ++i)
        QCOMPARE(model->getCore(i)->getCustomAlgoritms().size(), 6);
    // The two nodes' first entries compare unequal: each node gets its own set of definitions.
    QVERIFY(model->getCore(0)->getCustomAlgoritms().first()
        != model->getCore(1)->getCustomAlgoritms().first());
}

void tst_OrvexModel::downloadedDefinitions_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("replaces");
    // Text that is not definitions is not kept.
    QTest::newRow("html page") << "<html>{}</html>" << false;
    QTest::newRow("empty reply") << "" << false;
    // A reply equal to what is stored changes nothing and triggers no rebuild.
    QTest::newRow("same text") << OrvexModel::builtInAlgorithms() << false;
    QTest::newRow("new definitions")
        << R"({"name":"svc","type":"Math","func":"2","color":"#0f0"})" << true;
    // Kept in the settings file and applied at every start: a set past the size bound is not
    // kept (it froze the program for up to a minute at each start).
    QString large;
    // Lines are appended while the text is at most the bound, so the loop ends with the text just
    // past it.
    for (int i = 0; large.size() <= CustomAlgorithmDefinitions::MaxDefinitionBytes; ++i)
        large += QStringLiteral(R"({"name":"a%1","type":"Math","func":"2"})").arg(i) + "\n";
    QTest::newRow("larger than the bound") << large << false;
}

void tst_OrvexModel::downloadedDefinitions()
{
    QFETCH(QString, reply);
    QFETCH(bool, replaces);
    auto model = makeModel();
    QSignalSpy rebuilt(model.get(), &OrvexModel::changedControlTypes);
    // Set before the call, because the hook reads nextDownload when the download is made.
    nextDownload = reply;
    model->downloadCustomAlgorithms();
    // Lets any queued handling of the reply finish before the checks.
    QTest::qWait(20);
    QCOMPARE(
        model->settings->getCustomAlgorithms(), replaces ? reply : OrvexModel::builtInAlgorithms());
    // The controls are rebuilt once, and only when the stored text was replaced.
    QCOMPARE(rebuilt.count(), replaces ? 1 : 0);
    if (replaces)
        QVERIFY(model->getProportionalControls().contains("svc"));
}

void tst_OrvexModel::definitionsPastTheBoundAreCut()
{
    // Within the size bound but more lines than the engines take: the first ones are applied.
    QString many;
    // 200 lines more than the engines take, each line short enough that the whole text stays under
    // the byte bound.
    const qsizetype count = CustomAlgorithmDefinitions::MaxDefinitions + 200;
    for (qsizetype i = 0; i < count; ++i)
        many += QStringLiteral(R"({"name":"m%1","type":"Math","func":"1","color":"#123"})").arg(i)
            + "\r\n";
    QVERIFY(CustomAlgorithmDefinitions::sizeError(many).isEmpty());
    auto model = makeModel();
    nextDownload = many;
    model->downloadCustomAlgorithms();
    // The whole text is stored as received; only what the engines apply is cut. The long timeouts
    // allow for building this many definitions.
    QTRY_COMPARE_WITH_TIMEOUT(model->settings->getCustomAlgorithms(), many, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(model->getCore(0)->getCustomAlgoritms().size(),
        CustomAlgorithmDefinitions::MaxDefinitions, 10000);
    const QStringList controls = model->getProportionalControls();
    // 2 for meditation and concentration, plus one control per applied line.
    QCOMPARE(controls.size(), 2 + CustomAlgorithmDefinitions::MaxDefinitions);
    QCOMPARE(
        controls.last(), QStringLiteral("m%1").arg(CustomAlgorithmDefinitions::MaxDefinitions - 1));
}

void tst_OrvexModel::versionCheckRunsFromEveryStart_data()
{
    QTest::addColumn<bool>("checkForNewVersion");
    QTest::newRow("CheckForNewVersion false") << false;
    QTest::newRow("CheckForNewVersion true") << true;
}

void tst_OrvexModel::versionCheckRunsFromEveryStart()
{
    // With CheckForNewVersion false no check ran at start; the start switches it on whatever the
    // setting holds, and a change of the setting switches it afterwards.
    QFETCH(bool, checkForNewVersion);
    store([&](OrvexSettings &s) { s.setCheckForNewVersion(checkForNewVersion); });
    auto model = makeModel();
    // After the model starts, the checker runs whatever the stored setting held.
    QVERIFY(VersionChecker::Instance()->isChecking());
    // 600000 ms: one check every ten minutes.
    QCOMPARE(VersionChecker::Instance()->checkIntervalMs(), 600000);
    // Checked without waiting: changing the setting switches the checker at once, both off and
    // back on.
    model->settings->setCheckForNewVersion(!checkForNewVersion);
    QCOMPARE(VersionChecker::Instance()->isChecking(), !checkForNewVersion);
    model->settings->setCheckForNewVersion(checkForNewVersion);
    QCOMPARE(VersionChecker::Instance()->isChecking(), checkForNewVersion);
}

void tst_OrvexModel::forcedVersionCheckIsSetBackAtStart()
{
    // ForcedVersionCheck stayed false once the new-version question's box was ticked, so the
    // question never came back.
    store([](OrvexSettings &s) { s.setForcedVersionCheck(false); });
    {
        auto model = makeModel();
        // The start sets ForcedVersionCheck back to true.
        QCOMPARE(model->settings->getForcedVersionCheck(), true);
    }
    OrvexSettings reread;
    reread.reload();
    // The reset is also written to the file.
    QCOMPARE(reread.getForcedVersionCheck(), true);
}

void tst_OrvexModel::secretsAreNeverLogged()
{
    const QString hashed = "c2VjcmV0LXVzZXItbGlzdA==";
    const QString guid = "7d4f0c8e-0000-4000-8000-5ecre7000001";
    store([&](OrvexSettings &s) {
        s.setHashed(hashed);
        s.setUserGuid(guid);
    });
    // Static because a lambda must capture nothing to convert to the QtMessageHandler function
    // pointer.
    static QStringList logged;
    logged.clear();
    // Every Qt message during the model's life is collected, and the previous handler is kept for
    // restoring.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
    {
        auto model = makeModel();
        // A change of the guid while the model runs must not be logged either.
        model->settings->setUserGuid(guid + "2");
    }
    // Restored before the checks, so test output goes to the usual handler again.
    qInstallMessageHandler(previous);
    // Both the Qt messages and the application console are searched for either value.
    const QString everything = logged.join('\n') + GlobalConsole::currentText();
    QVERIFY(!everything.contains(hashed));
    QVERIFY(!everything.contains(guid));
}

void tst_OrvexModel::storedNotchThatAmplifiesIsRefused()
{
    // A notch centred far below its 1 Hz bandwidth amplifies the whole signal: a stored one
    // reached every node at start.
    store([](OrvexSettings &s) {
        s.setBSF(0.5f);
        s.setBSF2(1.0f);
    });
    // QTest fails the test if either expected warning is not emitted; the texts must match
    // exactly.
    QTest::ignoreMessage(QtWarningMsg,
        "Stored setting BSF = 0.5 Hz refused: a band-stop filter below 2 Hz is no notch and "
        "amplifies the signal; the default 50 Hz is kept");
    QTest::ignoreMessage(QtWarningMsg,
        "Stored setting BSF2 = 1 Hz refused: a band-stop filter below 2 Hz is no notch and "
        "amplifies the signal; the default 0 Hz is kept");
    {
        auto model = makeModel();
        // The refused values fall back to the defaults, 50 Hz and 0 Hz, in the settings and in the
        // core alike.
        QCOMPARE(model->settings->getBSF(), 50.0f);
        QCOMPARE(model->settings->getBSF2(), 0.0f);
        QCOMPARE(model->getCore(0)->getBSF(), 50.0f);
        QCOMPARE(model->getCore(0)->getBSF2(), 0.0f);
    }
    OrvexSettings reread;
    reread.reload();
    // The default replaces the refused value in the file too.
    QCOMPARE(reread.getBSF(), 50.0f);
}

void tst_OrvexModel::finishWaitsForTheNodeThreads()
{
    storeNodes(3);
    auto model = makeModel();
    // A QPointer turns null once its object is deleted, which shows that finish deleted them.
    QList<QPointer<QThread>> threads;
    QList<QPointer<CortexCore>> cores;
    for (int i = 0; i < 3; ++i) {
        threads << model->getThread(i);
        cores << model->getCore(i);
    }
    // finish ends each node's thread, waits for it and deletes both the thread and its core.
    model->finish();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(threads[i].isNull()); // ended, waited for and deleted
        QVERIFY(cores[i].isNull());
    }
    // After finish, getCore gives null for an index that was valid before.
    QVERIFY(!model->getCore(0));
    // The destructor calls finish again, so a second call must do nothing.
    model->finish(); // a second call (the destructor's) does nothing
}

// The start-up repair scanned the whole data folder on the GUI thread, inside the model's
// constructor: a slow disk or a large folder held up the window and the API.
void tst_OrvexModel::recordingRepairRunsOffTheGuiThread()
{
    // An unfinished recording: a broken-off record and the mark left by a kill.
    const QString base = dir->filePath(QStringLiteral("unfinished"));
    {
        EDFWriter writer(base + QStringLiteral(".edf"), 2, 100);
        // 600 samples, all 1.0, written and closed as a complete file.
        writer.writeData(QList<float>(600, 1.0f));
        QVERIFY(writer.close());
    }
    QFile file(base + QStringLiteral(".edf"));
    QVERIFY(file.open(QIODevice::Append));
    // 30 junk bytes appended: the broken-off record the repair must remove.
    file.write(QByteArray(30, 'x'));
    file.close();
    // The size with the junk, compared again while the scan is held and after the repair.
    const qint64 brokenSize = QFileInfo(file).size();
    {
        RecordingMark mark;
        QString error;
        // The mark lies at RecordingMark::pathFor(base); its removal below shows that the repair
        // has finished.
        QVERIFY(mark.create(base, &error));
    }

    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    // Starts with no permits, so beforeScan blocks until release, or 30 s at most.
    QSemaphore gate;
    // Atomic because the scan thread writes it while the test thread polls it.
    std::atomic<QThread *> scanThread {nullptr};
    hooks.recordingRepair.settle = 0ms;
    hooks.recordingRepair.beforeScan = [&](const QString &) {
        scanThread = QThread::currentThread();
        gate.tryAcquire(1, 30000);
    };
    // Constructing the model must return while beforeScan is still blocked.
    auto model = dir->makeModel(hooks);
    // The model is up while the scan is held.
    QTRY_VERIFY(scanThread.load() != nullptr);
    // The scan runs on a thread other than the test's, which is the GUI thread here.
    QVERIFY(scanThread.load() != QThread::currentThread());
    // Nothing is repaired while the scan is held.
    QCOMPARE(QFileInfo(file).size(), brokenSize);
    gate.release();
    // The mark's removal shows that the repair has finished.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(RecordingMark::pathFor(base)), 30000);
    // Exactly the 30 appended bytes are cut; the complete records stay.
    QCOMPARE(QFileInfo(file).size(), brokenSize - 30);
    // Ends the model before the folder with the recording is removed in cleanup.
    model->finish();
}

// Creates the application object the model needs and runs every test slot.
QTEST_MAIN(tst_OrvexModel)
#include "tst_orvexmodel.moc"
