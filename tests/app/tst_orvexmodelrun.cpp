#include "app/appglobals.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/cortexcore.h"
#include "engine/devices/devicediscovery.h"
#include "foundation/globalconsole.h"
#include "foundation/versionchecker.h"
#include "modelfolder.h"
#include "noadapterdiscovery.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

QStringList logTypes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList types;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() >= 2)
            types << QString::fromUtf8(fields.at(1));
    }
    return types;
}

} // namespace

// The whole model with the signal generator: found by a search, started, recorded for a few
// seconds on every node, and shut down by finish() with every file closed. Run under the
// sanitizer build, it also shows that nothing leaks and nothing races.
class tst_OrvexModelRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void generatorRecordsOnEveryNode_data();
    void generatorRecordsOnEveryNode();
    void favoriteGeneratorStartsAfterTheCountdown();

private:
    void store(const std::function<void(OrvexSettings &)> &change);
    std::unique_ptr<OrvexModel> makeModel();
    std::unique_ptr<ModelFolder> dir;
};

void tst_OrvexModelRun::init()
{
    dir = std::make_unique<ModelFolder>();
}

void tst_OrvexModelRun::cleanup()
{
    dir.reset();
}

void tst_OrvexModelRun::store(const std::function<void(OrvexSettings &)> &change)
{
    ModelFolder::store([&](OrvexSettings &settings) {
        settings.setCheckForNewVersion(false);
        settings.setDeviceDebug(true); // the virtual devices are searched too
        change(settings);
    });
}

std::unique_ptr<OrvexModel> tst_OrvexModelRun::makeModel()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.favoriteStepMs = 5;
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    return dir->makeModel(hooks);
}

void tst_OrvexModelRun::generatorRecordsOnEveryNode_data()
{
    QTest::addColumn<int>("nodes");
    QTest::addColumn<QString>("guid");
    QTest::newRow("one node, no user") << 1 << "";
    QTest::newRow("two nodes, a user") << 2 << "0f3c2a1e-guid";
}

void tst_OrvexModelRun::generatorRecordsOnEveryNode()
{
    QFETCH(int, nodes);
    QFETCH(QString, guid);
    store([&](OrvexSettings &s) {
        s.setStartDeviceSearchOnStartup(false);
        s.setAllowMultipleDevices(true);
        s.setMultipleDevices(nodes);
        s.setUserGuid(guid);
    });
    auto model = makeModel();
    QCOMPARE(model->nodeCount, nodes);
    QList<QString> bases;
    for (int i = 0; i < nodes; ++i) {
        CortexCore *core = model->getCore(i);
        model->startDeviceSearch(i);
        QTRY_VERIFY(core->getFoundDevices().size() >= 1);
        DeviceInfo generator;
        for (const DeviceInfo &found : core->getFoundDevices())
            if (found.name == "GeneratorDevice")
                generator = found;
        QCOMPARE(generator.name, "GeneratorDevice");
        QMetaObject::invokeMethod(
            core, [core, generator] { core->startDevice(generator, {}, -1); },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
        const QString base = dir->path() + QStringLiteral("/node%1").arg(i + 1);
        bases << base;
        // recordStarted comes from the node thread: a QSignalSpy would be filled there while
        // this thread reads it. The count is kept on this thread through a queued connection.
        int started = 0;
        const QMetaObject::Connection counting = connect(
            core, &CortexCore::recordStarted, this, [&started] { ++started; },
            Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            core, [core, base] { core->startRecord(base, true); }, Qt::QueuedConnection);
        QTRY_COMPARE(started, 1);
        disconnect(counting);
    }
    for (int i = 0; i < nodes; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(model->getCore(i)->currentRecordDuration() >= 2, 20000);

    // The engine echoes every line of a recording's log to the console (and its log file): the
    // user's identity in the "GUID" line went there too.
    QVERIFY(guid.isEmpty() || !GlobalConsole::currentText().contains(guid));
    QList<QPointer<QThread>> threads;
    for (int i = 0; i < nodes; ++i)
        threads << model->getThread(i);
    model->finish();
    for (const auto &thread : threads)
        QVERIFY(thread.isNull());

    QStringList expected {"MeditationChannels", "MeditationTopThresholdHistory",
        "MeditationLowThresholdHistory", "MeditationSmoothing", "ConcentrationChannels",
        "ConcentrationTopThresholdHistory", "ConcentrationLowThresholdHistory",
        "ConcentrationSmoothing", "OS", "Version"};
    if (!guid.isEmpty())
        expected << "GUID";
    for (const QString &base : bases) {
        const QStringList types = logTypes(base + ".log");
        const qsizetype first = types.indexOf("MeditationChannels");
        QVERIFY2(first >= 0, qPrintable(types.join(',')));
        QCOMPARE(types.mid(first, expected.size()), expected);
        QCOMPARE(types.last(), "StopRecord"); // closed by finish
        if (!guid.isEmpty()) {
            QFile log(base + ".log");
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY(log.readAll().contains("GUID\t" + guid.toUtf8()));
        }
        QVERIFY(QFile(base + ".edf").size() > 256 * 3); // a header and data records
    }
}

void tst_OrvexModelRun::favoriteGeneratorStartsAfterTheCountdown()
{
    store([](OrvexSettings &s) {
        s.setStartDeviceSearchOnStartup(true);
        s.setFavoriteDevice("GeneratorDevice");
    });
    auto model = makeModel();
    QSignalSpy countdown(model.get(), &OrvexModel::favoriteDeviceTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(model->getCore(0)->isDeviceStarted(), 10000);
    QList<int> values;
    for (const auto &arguments : countdown)
        values << arguments.at(0).toInt();
    QCOMPARE(values.mid(0, 5), (QList<int> {4, 3, 2, 1, 0}));
    QTRY_COMPARE(countdown.last().at(0).toInt(), -1); // the started device ends the countdown
}

QTEST_MAIN(tst_OrvexModelRun)
#include "tst_orvexmodelrun.moc"
