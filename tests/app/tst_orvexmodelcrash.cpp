// The running program is killed (SIGKILL) in the middle of a recording: a child process runs the
// application model with the generator, a client starts a recording over the API and adds an
// annotation, and the child is killed a few seconds later. The program started again on the
// same data folder leaves the recording readable by the EDF engine's strict reader, by the
// program's own reader and by MNE (when installed), with every second written up to the kill
// and the annotation.
//
// The same binary is the child when ORVEX_CRASH_CHILD names the data folder.
#include "api/orvexdataserver.h"
#include "apitestclient.h"
#include "app/appglobals.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "noadapterdiscovery.h"
#include "signal/edfreader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <edflib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

OrvexModel::Hooks modelHooks()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    hooks.apiAddress = QHostAddress::LocalHost;
    hooks.apiWebSocketPort = 0;
    return hooks;
}

// Settings and data of the model in folder, the version endpoint a closed local port.
std::unique_ptr<OrvexModel> makeModel(const QString &folder)
{
    settingsFilePath = folder + QStringLiteral("/Settings.xml");
    versionCheckUrl = QStringLiteral("http://127.0.0.1:9/downloads/version.php");
    OrvexSettings settings;
    settings.reload();
    settings.setCheckForNewVersion(false);
    settings.setDeviceDebug(true); // the generator is among the found devices
    settings.setStartDeviceSearchOnStartup(false);
    return std::make_unique<OrvexModel>(
        folder + QStringLiteral("/"), 0, folder + QStringLiteral("/http"), nullptr, modelHooks());
}

// The child: the model runs until it is killed; its ports go to stdout.
int runChild(const QString &folder)
{
    auto model = makeModel(folder);
    std::printf(
        "ports %d %d\n", model->apiServer()->portHTTP(), model->apiServer()->portWebSocket());
    std::fflush(stdout);
    return QApplication::exec();
}

// The header's record count as it stands in the file (-1 while the count is unknown).
qint64 recordCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(236))
        return -2;
    return file.read(8).trimmed().toLongLong();
}

struct Strict
{
    int result = -1;
    qint64 records = 0;
    QList<QPair<qint64, QByteArray>> annotations; // onset in 100 ns units, text
};

Strict readStrict(const QString &path)
{
    Strict out;
    auto header = std::make_unique<edf_hdr_struct>();
    std::memset(header.get(), 0, sizeof(edf_hdr_struct));
    out.result = edfopen_file_readonly(
        QFile::encodeName(path).constData(), header.get(), EDFLIB_READ_ALL_ANNOTATIONS);
    if (out.result != 0)
        return out;
    out.records = header->datarecords_in_file;
    for (long long i = 0; i < header->annotations_in_file; ++i) {
        edf_annotation_struct annotation;
        if (edf_get_annotation(header->handle, int(i), &annotation) == 0)
            out.annotations.append({annotation.onset, QByteArray(annotation.annotation)});
    }
    edfclose_file(header->handle);
    return out;
}

} // namespace

class tst_OrvexModelCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingIsReadableAfterRestart();
};

void tst_OrvexModelCrash::killedRecordingIsReadableAfterRestart()
{
    // The seconds recorded before the kill (the measurement for the crash figures uses 20).
    const int seconds = qEnvironmentVariableIsSet("ORVEX_CRASH_SECONDS")
        ? qEnvironmentVariableIntValue("ORVEX_CRASH_SECONDS")
        : 4;
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVEX_CRASH_CHILD"), dir.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains('\n'), 60000);
    const QList<QByteArray> ports = output.split('\n').first().split(' ');
    QCOMPARE(ports.size(), 3);
    const quint16 httpPort = quint16(ports.at(1).toUInt());
    const quint16 webSocketPort = quint16(ports.at(2).toUInt());
    auto http = [&](const QByteArray &target) {
        return json(ApiTestClient::rawRequest(httpPort, "GET", target).body);
    };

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
    QCOMPARE(json(ApiTestClient::firstWebSocketReply(
                      webSocketPort, QStringLiteral("startdevice?id=%1").arg(generator))
                      .toUtf8())
                 .value("result"),
        QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(!http("/filtereddata").value("data").toArray().isEmpty(), 10000);
    QCOMPARE(http("/startrecord?path=session").value("result"), QJsonValue(true));
    const QString edf = dir.filePath(QStringLiteral("session.edf"));
    QTRY_VERIFY_WITH_TIMEOUT(recordCount(edf) >= 1, 10000);
    const QJsonObject annotation = json(ApiTestClient::firstWebSocketReply(webSocketPort,
        QStringLiteral("{\"command\": \"addEDFAnnotation\", \"text\": \"blink\", \"pos\": "
                       "\"500\", \"duration\": \"200\"}"))
                                            .toUtf8());
    QCOMPARE(annotation.value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(recordCount(edf) >= seconds, 10000 + 1500 * seconds);

    child.kill(); // SIGKILL: no destructor, no close
    QVERIFY(child.waitForFinished());
    const qint64 countAtKill = recordCount(edf);
    // The killed recording is still marked as being written: the next start looks at it.
    const QString mark = dir.filePath(QStringLiteral("session.recording~"));
    QVERIFY(QFileInfo::exists(mark));

    // The program starts again on the same data folder.
    {
        auto model = makeModel(dir.path());
        QVERIFY(model);
        model->finish(); // waits for the repair
    }
    QVERIFY(!QFileInfo::exists(mark));
    QList<QString> files {edf};
    if (QFileInfo::exists(dir.filePath(QStringLiteral("session.raw.bdf"))))
        files.append(dir.filePath(QStringLiteral("session.raw.bdf")));
    for (const QString &file : files) {
        const Strict strict = readStrict(file);
        QCOMPARE(strict.result, 0);
        QVERIFY2(strict.records >= countAtKill, qPrintable(file));
        if (file == edf) {
            const auto blink = std::find_if(strict.annotations.cbegin(), strict.annotations.cend(),
                [](const auto &a) { return a.second == "blink"; });
            QVERIFY(blink != strict.annotations.cend());
            QCOMPARE(blink->first, 5000000);
            qInfo("killed after %lld s of recording: %lld s and %lld annotation(s) readable",
                countAtKill, strict.records, qint64(strict.annotations.size()));
        }
        EDFReader reader(file);
        QVERIFY(reader.open());
        QCOMPARE(reader.getSeconds(), double(strict.records));
    }

    QProcess mne;
    mne.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import sys, mne; r = mne.io.read_raw_edf(sys.argv[1], "
                           "verbose='error'); print(r.n_times / r.info['sfreq'], "
                           "[a['description'] for a in r.annotations])"),
            edf});
    if (!mne.waitForFinished(120000) || mne.exitCode() != 0) {
        const QByteArray error = mne.readAllStandardError();
        if (error.contains("No module named") || mne.error() == QProcess::FailedToStart)
            QSKIP("python3-mne is not installed");
        QFAIL(error.constData());
    }
    const QByteArray read = mne.readAllStandardOutput();
    QVERIFY2(read.contains("blink"), read.constData());
    QCOMPARE(read.split(' ').first().toDouble(), double(readStrict(edf).records));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString childFolder = qEnvironmentVariable("ORVEX_CRASH_CHILD");
    if (!childFolder.isEmpty())
        return runChild(childFolder);
    tst_OrvexModelCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvexmodelcrash.moc"
