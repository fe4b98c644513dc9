// A client drives the running application model through its API over real sockets: the search
// finds the generator, the device starts, samples, spectra, rhythms and indices come back, a
// recording with an annotation is made and returned, and the returned EDF+ file opens in an
// independent reader (MNE) with the annotation in place.
#include "api/orvexdataserver.h"
#include "apitestclient.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/cortexcore.h"
#include "foundation/globalconsole.h"
#include "foundation/scramblersettings.h"
#include "foundation/textscrambler.h"
#include "modelfolder.h"
#include "noadapterdiscovery.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The annotations of an EDF+ file as MNE reads them ([onset s, duration s, text] each); an
// empty text when python3 or mne is missing, the error otherwise.
QString readWithMne(const QString &path, QJsonArray &annotations, QString &skip)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo::exists(python)) {
        skip = QStringLiteral("/usr/bin/python3 is not installed");
        return {};
    }
    const QString script = QStringLiteral(R"(
import json, sys
try:
    import mne
except ImportError:
    print(json.dumps({'skip': 'python3-mne is not installed'}))
    sys.exit(0)
raw = mne.io.read_raw_edf(sys.argv[1], preload=True, verbose='error')
print(json.dumps({
    'channels': len(raw.ch_names),
    'samples': int(raw.n_times),
    'annotations': [[float(a['onset']), float(a['duration']), str(a['description'])]
                    for a in raw.annotations],
}))
)");
    QProcess process;
    process.start(python, {QStringLiteral("-c"), script, path});
    if (!process.waitForFinished(120000))
        return QStringLiteral("mne did not finish");
    if (process.exitCode() != 0)
        return QString::fromUtf8(process.readAllStandardError());
    const QJsonObject result = json(process.readAllStandardOutput());
    skip = result.value(QStringLiteral("skip")).toString();
    annotations = result.value(QStringLiteral("annotations")).toArray();
    if (skip.isEmpty() && result.value(QStringLiteral("samples")).toInt() <= 0)
        return QStringLiteral("no samples read");
    return {};
}

} // namespace

class tst_OrvexModelApi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void clientDrivesTheGeneratorAndRecords();
    void portInUseLeavesTheModelRunning();
    void bridgeReachesTheModelUntilFinish();
    void accountsComeFromTheStoredList();
    void hiddenSettingsAreReadable();

private:
    QJsonObject http(const QByteArray &target);
    QJsonObject webSocket(const QString &message);

    std::unique_ptr<ModelFolder> dir;
    std::unique_ptr<OrvexModel> model;
};

void tst_OrvexModelApi::initTestCase()
{
    dir = std::make_unique<ModelFolder>();
    ModelFolder::store([](OrvexSettings &s) {
        s.setCheckForNewVersion(false);
        s.setDeviceDebug(true); // the generator is among the found devices
        s.setStartDeviceSearchOnStartup(false);
    });
}

QJsonObject tst_OrvexModelApi::http(const QByteArray &target)
{
    return json(
        ApiTestClient::rawRequest(quint16(model->apiServer()->portHTTP()), "GET", target).body);
}

QJsonObject tst_OrvexModelApi::webSocket(const QString &message)
{
    return json(
        ApiTestClient::firstWebSocketReply(quint16(model->apiServer()->portWebSocket()), message)
            .toUtf8());
}

void tst_OrvexModelApi::clientDrivesTheGeneratorAndRecords()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    model = dir->makeModel(hooks);
    QVERIFY(model->apiServer()->isListeningHttp());
    QVERIFY(model->apiServer()->isListeningWebSocket());
    // A WebSocket client that stays connected sees the control options pushed to it.
    auto follower = ApiTestClient::connectedWebSocket(quint16(model->apiServer()->portWebSocket()));
    QVERIFY(follower);
    QSignalSpy pushed(follower.get(), &QWebSocket::textMessageReceived);

    QCOMPARE(http("/startsearch").value("result"), QJsonValue(true));
    int generator = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray devices = http("/listdevices").value("devices").toArray();
            for (int i = 0; i < devices.size(); ++i)
                if (devices.at(i).toObject().value("name") == QJsonValue("GeneratorDevice"))
                    generator = i;
            return generator >= 0;
        }(),
        10000);
    QCOMPARE(webSocket(QStringLiteral("startdevice?id=%1").arg(generator)).value("result"),
        QJsonValue(true));
    CortexCore *core = model->getCore(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!core->getLastStandartRhythms().isEmpty(), 10000);

    const int channels = http("/filtereddata").value("data").toArray().size();
    QVERIFY(channels > 0);
    QVERIFY(!http("/filtereddata").value("data").toArray().first().toArray().isEmpty());
    QCOMPARE(webSocket("rawdata").value("data").toArray().size(), channels);
    QCOMPARE(http("/lastspectrum").value("spectrum").toArray().size(), channels);
    QCOMPARE(webSocket("rhythms").value("rhythms").toArray().size(), channels);
    QCOMPARE(http("/meditation").value("result"), QJsonValue(true));
    QCOMPARE(webSocket("concentration").value("result"), QJsonValue(true));
    const QJsonObject bci = http("/bci");
    QVERIFY(bci.contains("meditation") && bci.contains("concentration"));

    QCOMPARE(http("/startrecord?path=session").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1, 10000);
    const QJsonObject annotation
        = webSocket("{\"command\": \"addEDFAnnotation\", \"text\": \"blink\", \"pos\": \"500\", "
                    "\"duration\": \"200\"}");
    QCOMPARE(annotation.value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 2, 10000);
    const QJsonObject stopped = http("/stoprecord");
    QCOMPARE(stopped.value("result"), QJsonValue(true));
    QCOMPARE(stopped.value("baseName").toString(), "session");
    const QJsonObject edf = stopped.value("files").toArray().first().toObject();
    QCOMPARE(edf.value("type").toString(), "edf");
    const QString copy = dir->filePath("returned.edf");
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromBase64(edf.value("data").toString().toLatin1()));
    out.close();

    // The control types are rebuilt (as after a change of the algorithms): every connected
    // client is told, unasked.
    pushed.clear();
    model->updateControlTypes();
    QTRY_VERIFY(std::any_of(pushed.cbegin(), pushed.cend(), [](const QList<QVariant> &message) {
        return json(message.first().toString().toUtf8()).value("command")
            == QJsonValue("controloptions");
    }));
    follower.reset();
    model.reset(); // the server first, then the nodes

    QJsonArray annotations;
    QString skip;
    const QString error = readWithMne(copy, annotations, skip);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const auto blink = std::find_if(annotations.cbegin(), annotations.cend(),
        [](const QJsonValue &a) { return a.toArray().at(2).toString() == "blink"; });
    QVERIFY2(blink != annotations.cend(), QJsonDocument(annotations).toJson().constData());
    QCOMPARE(blink->toArray().at(0).toDouble(), 0.5);
    QCOMPARE(blink->toArray().at(1).toDouble(), 0.2);
}

// Another program holds the HTTP port: the model reports it and runs on, its nodes and the
// WebSocket side working.
void tst_OrvexModelApi::portInUseLeavesTheModelRunning()
{
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost));
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    hooks.apiAddress = QHostAddress::LocalHost;
    hooks.apiWebSocketPort = 0;
    auto running = std::make_unique<OrvexModel>(
        dir->path() + "/", int(busy.serverPort()), dir->path() + "/http", nullptr, hooks);
    QVERIFY(!running->apiServer()->isListeningHttp());
    QVERIFY(running->apiServer()->isListeningWebSocket());
    QVERIFY(running->getThread(0)->isRunning());
    QVERIFY(GlobalConsole::currentText().contains(
        QStringLiteral("cannot listen on port %1").arg(busy.serverPort())));
    model = std::move(running);
    QCOMPARE(webSocket("version").value("result"), QJsonValue(true));
    model.reset();
}

// The window's bridge hands messages to the same server; its commands read and change the
// model itself. After finish() there is no server, no client stays connected and the bridge
// answers nothing.
void tst_OrvexModelApi::bridgeReachesTheModelUntilFinish()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    model = dir->makeModel(hooks);
    auto bridge = [&](const QString &message) {
        return json(model->processManualMessage(message).toUtf8());
    };
    // Clients are told the port the server really listens on.
    QCOMPARE(bridge("version").value("port").toInt(), model->apiServer()->portHTTP());
    QCOMPARE(bridge("makefavorite?value=GeneratorDevice").value("result"), QJsonValue(true));
    QCOMPARE(model->getFavoriteDevice(), "GeneratorDevice");
    QCOMPARE(bridge("getfavoritedevicename").value("device").toString(), "GeneratorDevice");
    QCOMPARE(bridge("startsearch?node=7").value("result"), QJsonValue(false));
    QCOMPARE(bridge("startsearch").value("result"), QJsonValue(true));
    QTRY_VERIFY(!model->getCore(0)->getFoundDevices().isEmpty());

    // A client still connected at shutdown is let go by the server, which goes before the nodes.
    auto client = ApiTestClient::connectedWebSocket(quint16(model->apiServer()->portWebSocket()));
    QVERIFY(client);
    QTRY_COMPARE(model->apiServer()->clientCount(), 1);
    model->finish();
    QVERIFY(!model->apiServer());
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(model->processManualMessage("version").isEmpty());
    model.reset();
}

// The model's user manager reads the stored, scrambled list and the current user's guid; the
// bridge lists them, a network client cannot log in with what is stored.
void tst_OrvexModelApi::accountsComeFromTheStoredList()
{
    ModelFolder::store([](OrvexSettings &s) {
        TextScrambler scrambler(ScramblerSettings::DefaultKey);
        s.setHashed(scrambler.scrambleToString(
            R"({"users":[{"email":"ann@example.com","guid":"g-ann","token":"t"}]})"));
        s.setUserGuid("g-ann");
    });
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    model = dir->makeModel(hooks);
    const QJsonObject list = json(model->processManualMessage("usermanage?action=list").toUtf8());
    QCOMPARE(list.value("users").toArray().size(), 1);
    QCOMPARE(list.value("currentUser").toObject().value("email").toString(), "ann@example.com");
    QVERIFY(!list.value("currentUser").toObject().contains("token"));
    QCOMPARE(http("/usermanage?action=autologin&guid=g-ann").value("result"), QJsonValue(false));
    QCOMPARE(model->settings->getUserGuid(), "g-ann");
    model.reset();
    ModelFolder::store([](OrvexSettings &s) {
        s.setHashed(QString());
        s.setUserGuid(QString());
    });
}

void tst_OrvexModelApi::hiddenSettingsAreReadable()
{
    // Hidden keys were refused by getsettings, so the web page never got its record labels.
    const QString labels = "Eyes closed\nEyes open";
    ModelFolder::store([&](OrvexSettings &s) {
        s.setRecordLabels(labels);
        s.setHashed("c3RvcmVkLXVzZXJz");
        s.setUserGuid("0f6e1c2a-guid-of-the-user");
    });
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    model = dir->makeModel(hooks);
    // Both ways the page asks: by name, and as JSON through the bridge or a WebSocket.
    QJsonObject reply = json(model->processManualMessage("getsettings?key=RecordLabels").toUtf8());
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("value").toString(), labels);
    reply = webSocket(R"({"command":"getsettings","key":"RecordLabels"})");
    QCOMPARE(reply.value("value").toString(), labels);
    reply = http("/getsettings?key=ShowEquipmentWarning");
    QCOMPARE(reply.value("value"), QJsonValue(true));
    reply = http("/getsettings?key=CustomAlgorithms");
    QCOMPARE(reply.value("value").toString(), OrvexModel::builtInAlgorithms());
    // The stored user list and the identity uploads go under are credentials: refused, with
    // the reason, and neither can be written either.
    for (const char *key : {"Hashed", "UserGuid"}) {
        reply = http(QByteArray("/getsettings?key=") + key);
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QVERIFY(!reply.value("error").toString().isEmpty());
        QVERIFY(!reply.contains("value"));
        reply = http(QByteArray("/setsettings?key=") + key + "&value=x");
        QCOMPARE(reply.value("result"), QJsonValue(false));
    }
    QCOMPARE(model->settings->getUserGuid(), QStringLiteral("0f6e1c2a-guid-of-the-user"));
    model.reset();
}

QTEST_MAIN(tst_OrvexModelApi)
#include "tst_orvexmodelapi.moc"
