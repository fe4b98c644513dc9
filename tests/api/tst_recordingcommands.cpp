// Recording over the API with the generator running: start and stop in the order asked, the
// files returned in Base64 and read back by EDFlib with the annotation in place, paths that
// would leave the data folder refused, added files and log items.
#include "commandtestserver.h"
#include "enginefeed.h"
#include "generatorrig.h"

#include "api/recordingcommands.h"
#include "foundation/diskwrite.h"
#include "signal/edfrepair.h"
#include "signal/recordinglogannotations.h"
#include "signal/recordingmark.h"
#include "tests/support/strictedf.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <mutex>

#include <edflib.h>

namespace {

// The annotations of an EDF+ file (onset in ms -> text) read by EDFlib.
QMap<qint64, QString> edfAnnotations(const QString &path)
{
    QMap<qint64, QString> annotations;
    edf_hdr_struct header {};
    if (edfopen_file_readonly(
            QFile::encodeName(path).constData(), &header, EDFLIB_READ_ALL_ANNOTATIONS)
        != 0)
        return annotations;
    for (long long i = 0; i < header.annotations_in_file; ++i) {
        edf_annotation_struct annotation {};
        if (edf_get_annotation(header.handle, int(i), &annotation) == 0)
            annotations.insert(annotation.onset / 10000, QString::fromUtf8(annotation.annotation));
    }
    edfclose_file(header.handle);
    return annotations;
}

// The record count in the header of an EDF+ file.
qint64 headerRecords(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(236))
        return -1;
    return file.read(8).trimmed().toLongLong();
}

// Starts the generator on the rig's node through the API and waits for its blocks.
bool startGenerator(CommandTestServer &api, GeneratorRig &rig)
{
    api.http("/startsearch");
    if (!QTest::qWaitFor([&] { return rig.core()->getDeviceCount() > 0; }, 5000))
        return false;
    if (!api.http("/startdevice?id=0").value("result").toBool())
        return false;
    return QTest::qWaitFor([&] { return rig.core()->isDeviceStarted(); }, 5000);
}

} // namespace

class TestRecordingCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void wholeSession();
    void startThenStopEndsStopped();
    void stopWithUnreadableFileIsFailure();
    void stopAfterAFullDiskEndedTheRecordingSaysSo_data();
    void stopAfterAFullDiskEndedTheRecordingSaysSo();
    void startPathsStayInside_data();
    void startPathsStayInside();
    void addFileToRecord_data();
    void addFileToRecord();
    void logItemAndAnnotationWithoutRecording();
    void failedAnnotationCopyIsReported_data();
    void failedAnnotationCopyIsReported();
};

void TestRecordingCommands::wholeSession()
{
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QVERIFY(startGenerator(api, rig));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.core()->getLastStandartRhythms().isEmpty(), 5000);
    QCOMPARE(api.fetch("/listdevices").value("devices").toArray().first().toObject().value("name"),
        QJsonValue(GeneratorVirtualDevice::deviceName));

    const QJsonObject filtered = api.http("/filtereddata");
    QCOMPARE(filtered.value("data").toArray().size(), 4);
    QVERIFY(!filtered.value("data").toArray().first().toArray().isEmpty());
    QCOMPARE(api.webSocket("rawdata").value("data").toArray().size(), 4);
    QCOMPARE(api.http("/lastspectrum").value("spectrum").toArray().size(), 4);
    QCOMPARE(api.http("/rhythms").value("rhythms").toArray().size(), 4);
    QCOMPARE(api.fetch("/meditation").value("result"), QJsonValue(true));
    QVERIFY(api.http("/bci").contains("concentration"));

    QCOMPARE(api.http("/startrecord?path=session").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->currentRecordDuration() >= 1, 5000);
    const QJsonObject annotation = api.webSocket(
        "{\"command\": \"addEDFAnnotation\", \"text\": \"blink\", \"pos\": \"500\", "
        "\"duration\": \"200\"}");
    QCOMPARE(annotation.value("result"), QJsonValue(true));
    QCOMPARE(annotation.value("pos"), QJsonValue(500));
    QCOMPARE(annotation.value("pos_ms"), QJsonValue(500));
    QCOMPARE(annotation.value("dur"), QJsonValue(200));
    QCOMPARE(api.http("/addlogitem?text=hello&type=User").value("result"), QJsonValue(true));
    QCOMPARE(api.http("/addfiletorecord?extension=json&body=%7B%22a%22%3A1%7D").value("result"),
        QJsonValue(true));

    const QJsonObject stopped = api.fetch("/stoprecord");
    QCOMPARE(stopped.value("result"), QJsonValue(true));
    QVERIFY(!stopped.contains("error"));
    QCOMPARE(stopped.value("baseName").toString(), "session");
    const QJsonArray files = stopped.value("files").toArray();
    QCOMPARE(files.first().toObject().value("type").toString(), "edf");
    QCOMPARE(files.last().toObject().value("type").toString(), "json");
    QCOMPARE(QByteArray::fromBase64(files.last().toObject().value("data").toString().toLatin1()),
        QByteArray("{\"a\":1}"));
    // The returned EDF is the file itself; EDFlib finds the annotation in it.
    const QByteArray edf
        = QByteArray::fromBase64(files.first().toObject().value("data").toString().toLatin1());
    const QString copy = rig.dir.filePath("copy.edf");
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(edf);
    out.close();
    QCOMPARE(edfAnnotations(copy).value(500), "blink");

    QCOMPARE(api.http("/stoprecord").value("error").toString(), "Record has not been started");
    // The recording's log names the user line the client wrote.
    const QJsonObject listed = api.http("/records");
    QVERIFY(QJsonDocument(listed).toJson().contains("\"session\""));
    rig.core()->stopDevice();
}

void TestRecordingCommands::startThenStopEndsStopped()
{
    // The start of a recording was once posted to the node thread while the stop ran at once:
    // "start, stop" then left a recording open that the client believed closed.
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QVERIFY(startGenerator(api, rig));
    auto socket = ApiTestClient::connectedWebSocket(quint16(api.server.portWebSocket()));
    QVERIFY(socket);
    QSignalSpy replies(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage("startrecord");
    socket->sendTextMessage("stoprecord");
    QTRY_COMPARE(replies.count(), 2);
    QTest::qWait(50);
    QVERIFY(!rig.core()->isRecording());
    const QJsonObject stop = CommandTestServer::json(replies.at(1).first().toString().toUtf8());
    QCOMPARE(stop.value("result"), QJsonValue(true));
    rig.core()->stopDevice();
}

void TestRecordingCommands::stopWithUnreadableFileIsFailure()
{
    // A file of the recording that could not be read was left out with an error text, yet the
    // reply said "result" true, so a client took the recording as delivered whole.
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QVERIFY(startGenerator(api, rig));
    QCOMPARE(api.http("/startrecord?path=part").value("result"), QJsonValue(true));
    QCOMPARE(api.http("/addfiletorecord?extension=json&body=1").value("result"), QJsonValue(true));
    const QString added = rig.dir.filePath("part.json");
    QVERIFY(QFile::remove(added));
    QVERIFY(QDir().mkdir(added)); // a folder in its place cannot be read as a file
    const QJsonObject reply = api.http("/stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), "json could not be read. ");
    QCOMPARE(reply.value("files").toArray().first().toObject().value("type").toString(), "edf");
    QCOMPARE(reply.value("baseName").toString(), "part");
    rig.core()->stopDevice();
}

void TestRecordingCommands::stopAfterAFullDiskEndedTheRecordingSaysSo_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("disk full") << ENOSPC;
    // A full quota was told as the file's own fault.
    QTest::newRow("quota used up") << EDQUOT;
}

void TestRecordingCommands::stopAfterAFullDiskEndedTheRecordingSaysSo()
{
    // After a full disk had ended the recording, stoprecord answered "Record has not been
    // started", and the start refused on that disk blamed the file it was writing.
    QFETCH(int, error);
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QVERIFY(startGenerator(api, rig));
    QCOMPARE(api.http("/startrecord?path=ended").value("result"), QJsonValue(true));
    DiskWrite::setWatch([error](DiskWrite::Operation operation, const QString &path) {
        return operation == DiskWrite::Operation::Write && path.contains(QLatin1String("ended"))
            ? error
            : 0;
    });
    const auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    QCOMPARE(api.http("/addlogitem?text=hello&type=User").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.core()->isRecording(), 10000);
    const QString reason = rig.core()->lastRecordError();
    // Whichever file the disk refused first: the log's line or the EDF file's first record.
    QVERIFY2(reason.startsWith(QStringLiteral("the disk of the recording's folder is full (ended."))
            && reason.contains(QStringLiteral(": ") + qt_error_string(error)),
        qPrintable(reason));
    for (int i = 0; i < 2; ++i) { // so until the next start
        // The close adds what the files lack to the reason once the disk is done with them.
        const QJsonObject stopped = api.http("/stoprecord");
        const QString recordError = stopped.value("recordError").toString();
        QCOMPARE(stopped.value("result"), QJsonValue(false));
        QVERIFY2(recordError.startsWith(reason), qPrintable(recordError));
        QCOMPARE(stopped.value("error").toString(),
            QStringLiteral("The recording has already ended: ") + recordError);
    }

    const QJsonObject refused = api.http("/startrecord?path=ended2");
    QCOMPARE(refused.value("result"), QJsonValue(false));
    QVERIFY2(refused.value("error").toString().startsWith(
                 QStringLiteral("Recording could not be started: the disk of the recording's "
                                "folder is full (")),
        qPrintable(refused.value("error").toString()));
    QCOMPARE(api.http("/stoprecord").value("error").toString(), "Record has not been started");
    rig.core()->stopDevice();
}

void TestRecordingCommands::startPathsStayInside_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("relative") << QByteArray("inside") << true;
    QTest::newRow("sub-folder") << QByteArray("sub/rec") << true;
    QTest::newRow("..") << QByteArray("../outside") << false;
    QTest::newRow("encoded ..") << QByteArray("%2E%2E%2Foutside") << false;
    QTest::newRow("absolute elsewhere") << QByteArray("/tmp/orvex-outside") << false;
}

void TestRecordingCommands::startPathsStayInside()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, accepted);
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QVERIFY(startGenerator(api, rig));
    const QJsonObject reply = api.http("/startrecord?path=" + path);
    QCOMPARE(reply.value("result").toBool(), accepted);
    QCOMPARE(rig.core()->isRecording(), accepted);
    if (!accepted)
        QCOMPARE(reply.value("error").toString(),
            "Recording could not be started: the path leaves the data folder");
    rig.core()->stopRecord();
    rig.core()->stopDevice();
    QVERIFY(!QFile::exists("/tmp/orvex-outside.edf"));
    QVERIFY(!QFile::exists(rig.dir.filePath("../outside.edf")));
}

void TestRecordingCommands::addFileToRecord_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty: written
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("body argument")
        << QByteArray("extension=txt&body=hi") << QByteArray() << QString() << QByteArray("hi");
    QTest::newRow("base64 argument") << QByteArray("extension=bin&body=AAE%3D&format=base64")
                                     << QByteArray() << QString() << QByteArray("\x00\x01", 2);
    QTest::newRow("request body") << QByteArray("extension=csv") << QByteArray("a,b\n1,2")
                                  << QString() << QByteArray("a,b\n1,2");
    QTest::newRow("no extension") << QByteArray("body=hi") << QByteArray()
                                  << "Provide file 'extension' argument" << QByteArray();
    QTest::newRow("empty body") << QByteArray("extension=txt&body=") << QByteArray()
                                << "Provide file body in 'body' argument" << QByteArray();
    QTest::newRow("extension leaving the folder")
        << QByteArray("extension=%2F..%2F..%2Fevil&body=x") << QByteArray()
        << "The extension may hold only letters, digits, '_' and '-'" << QByteArray();
}

void TestRecordingCommands::addFileToRecord()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QByteArray, content);
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QVERIFY(startGenerator(api, rig));
    QCOMPARE(api.http("/startrecord?path=rec").value("result"), QJsonValue(true));
    const QJsonObject reply
        = CommandTestServer::json(ApiTestClient::rawRequest(quint16(api.server.portHTTP()),
            body.isEmpty() ? "GET" : "POST", "/addfiletorecord?" + query, body)
                                      .body);
    QCOMPARE(reply.value("result").toBool(), error.isEmpty());
    QCOMPARE(reply.value("error").toString(), error);
    const QStringList written = QDir(rig.dir.path())
                                    .entryList({"rec.*"}, QDir::Files)
                                    .filter(QRegularExpression("^rec\\.(txt|bin|csv)$"));
    if (error.isEmpty()) {
        QCOMPARE(written.size(), 1);
        QFile file(rig.dir.filePath(written.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    } else {
        QVERIFY(written.isEmpty());
    }
    rig.core()->stopRecord();
    rig.core()->stopDevice();
}

void TestRecordingCommands::logItemAndAnnotationWithoutRecording()
{
    GeneratorRig rig;
    CommandTestServer api(&rig.context);
    QCOMPARE(api.http("/addlogitem?text=x").value("error").toString(), "Device is not connected");
    QVERIFY(startGenerator(api, rig));
    QCOMPARE(api.http("/addlogitem").value("error").toString(), "Provide 'text' parameter");
    const QJsonObject log = api.http("/addlogitem?text=x");
    QCOMPARE(log.value("result"), QJsonValue(false));
    QVERIFY(!log.contains("error"));
    const QJsonObject annotation = api.http("/addedfannotation?text=blink&pos=abc");
    QCOMPARE(annotation.value("result"), QJsonValue(false));
    QCOMPARE(annotation.value("pos"), QJsonValue(-1));
    QCOMPARE(annotation.value("pos_ms"), QJsonValue(0));
    QVERIFY(!annotation.contains("error"));
    QCOMPARE(api.http("/addedfannotation").value("error").toString(), "Provide 'text' parameter");
    QCOMPARE(api.http("/addfiletorecord?extension=txt&body=x").value("result"), QJsonValue(false));
    QCOMPARE(api.http("/pauserecord").value("result"), QJsonValue(false));
    QCOMPARE(api.http("/continuerecord").value("result"), QJsonValue(false));
    rig.core()->stopDevice();
}

void TestRecordingCommands::failedAnnotationCopyIsReported_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("copy succeeds") << "none";
    QTest::newRow("copy's first write fails") << "first";
    QTest::newRow("copy's middle write fails") << "middle";
    QTest::newRow("copy's last write fails") << "last";
    QTest::newRow("link at the copy's name") << "link";
}

// More annotations than the records hold make the stop copy the EDF file with a larger
// annotation signal. When that copy failed (a full disk, a link at its name) the file kept only
// the annotations that fit, and stoprecord answered true with no word of it, the log said
// nothing and the mark was gone, so no repair followed. The copy's writes fail through the
// disk seam; how many it makes is read from the file it copies.
void TestRecordingCommands::failedAnnotationCopyIsReported()
{
    QFETCH(QString, fault);
    FakeApiContext context;
    QTemporaryDir dir;
    CortexCore *core = context.engine.get();
    core->setDataFolder(dir.path() + QLatin1Char('/'));
    core->setRecordingWaitMs(30000); // the stop's answer waits for the files here
    EngineFeed feed(core, 2, 250);
    QVERIFY(feed.ready);
    const QString edf = dir.filePath(QStringLiteral("many.edf"));
    const QString log = dir.filePath(QStringLiteral("many.log"));
    const QString copy = edf + QStringLiteral(".annotations");
    const QString mark = RecordingMark::pathFor(dir.filePath(QStringLiteral("many")));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    if (fault == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, copy));
    QVERIFY(core->startRecord(QStringLiteral("many"), true));
    feed.feed(50, 25); // 5 records of one second
    // Three of these fit into a record: 30 need more room than 5 records have.
    const int sent = 30;
    for (int i = 0; i < sent; ++i)
        QVERIFY(core->addAnnotation(
                    QStringLiteral("note %1 ").arg(i).leftJustified(40, 'x'), i * 150, -1)
            >= 0);

    std::mutex mutex;
    int copyWrites = 0; // guarded by mutex
    qint64 writes = 0; // the copy's, guarded by mutex
    DiskWrite::setWatch([&](DiskWrite::Operation operation, const QString &path) {
        if (operation != DiskWrite::Operation::Write || path != copy)
            return 0;
        std::lock_guard<std::mutex> lock(mutex);
        // The header, then one write per record of the file it copies.
        if (++copyWrites == 1)
            writes = 1 + headerRecords(edf);
        const qint64 failAt = fault == QLatin1String("first") ? 1
            : fault == QLatin1String("middle")                ? 1 + writes / 2
            : fault == QLatin1String("last")                  ? writes
                                                              : 0;
        return copyWrites == failAt ? ENOSPC : 0;
    });
    auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    StopRecord stop(&context, nullptr, nullptr);
    bool answered = false;
    const QJsonObject reply = runNodeCommand(stop, core, &answered);
    DiskWrite::setWatch({});

    // The EDF file as it was: every record, read by the strict reader.
    const auto [records, stored] = strictRecordsAndAnnotations(edf);
    QCOMPARE(records, qint64(5));
    if (fault == QLatin1String("none")) {
        QVERIFY2(answered, qPrintable(reply.value("error").toString()));
        QCOMPARE(stored, qint64(sent));
        QVERIFY(!reply.contains("recordError"));
        QCOMPARE(copyWrites, 1 + 5);
        QVERIFY(!QFileInfo::exists(mark));
        return;
    }
    QVERIFY(stored > 0 && stored < sent);
    const qint64 onlyInLog = sent - stored;
    const QString said = QStringLiteral(
        "many.edf: %1 annotation(s) wait in the recording's journal many.recording~")
                             .arg(onlyInLog);
    QVERIFY(!answered);
    const QString recordError = reply.value("recordError").toString();
    QVERIFY2(recordError.startsWith(said), qPrintable(recordError));
    QVERIFY(reply.value("error").toString().contains(recordError));
    QCOMPARE(core->lastRecordError(), recordError);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QCOMPARE(logFile.readAll().count(("\tRecordError\t" + recordError + "\r\n").toUtf8()), 1);
    logFile.close();
    // What the log holds and the file lacks is what the program reads back from the log.
    QString error;
    QCOMPARE(RecordingLogAnnotations::missing(edf, mark, log, &error).size(), onlyInLog);
    QCOMPARE(error, QString());
    if (fault == QLatin1String("link")) {
        QVERIFY(QFileInfo(copy).isSymLink());
        QVERIFY(!QFileInfo::exists(elsewhere));
        QVERIFY(QFile::remove(copy));
    } else {
        QVERIFY(!QFileInfo::exists(copy));
    }

    // The mark stays, so the start-up repair puts the annotations back into the file (once the
    // writer thread has let go of the mark's lock).
    QVERIFY(QFileInfo::exists(mark));
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    QTRY_VERIFY(RecordingMark().claim(mark));
    const QList<QString> repaired = EDFRepair::repairFolder(dir.path(), options);
    QCOMPARE(repaired.size(), 1);
    QVERIFY2(repaired.first().contains(
                 QStringLiteral("restored %1 annotation(s) from the recording's journal")
                     .arg(onlyInLog)),
        qPrintable(repaired.first()));
    QCOMPARE(strictRecordsAndAnnotations(edf), qMakePair(qint64(5), qint64(sent)));
    QVERIFY(!QFileInfo::exists(mark));
}

QTEST_MAIN(TestRecordingCommands)
#include "tst_recordingcommands.moc"
