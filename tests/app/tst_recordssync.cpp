#include "app/recordssync/recordscan.h"
#include "app/recordssync/recordsform.h"
#include "app/recordssync/recordssync.h"
#include "foundation/httphelper.h"
#include "foundation/manualclock.h"
#include "tests/support/fakeonlineservice.h"
#include "tests/support/peakmemory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(FakeReply)

namespace {

// Bytes whose Base64 holds "+", "/" and "=": a form encoder that leaves "+" alone makes the
// service read a blank there.
const QByteArray edfBytes = QByteArray::fromHex("fbefbeffff00fbff3e3f") + "EDF body";

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray logWithGuid(const QString &guid)
{
    return "1700000000000\tOS\tLinux\r\n1700000000001\tGUID\t" + guid.toUtf8()
        + "\r\n1700000000002\tVersion\t1.3.2\r\n";
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The recording synchroniser against the local test service: which recordings a scan finds,
// the check and upload bodies as the service receives them, the replies that count and those
// that do not (and are tried again), the SyncRecords switch, and a service that hangs.
class tst_RecordsSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scanRules_data();
    void scanRules();
    void scanStaysInsideTheDataFolder_data();
    void scanStaysInsideTheDataFolder();
    void configFolderIsCreated();
    void checkBodyNamesEachUserOnce();
    void unsyncedItemsAreQueuedOnce();
    void itemNamingNoRecordingSendsNothing();
    void uploadArrivesByteForByte_data();
    void uploadArrivesByteForByte();
    void uploadReplies_data();
    void uploadReplies();
    void refusedUploadIsSentOnce();
    void failedUploadIsRetriedAfterBackOff();
    void oversizedReplies_data();
    void oversizedReplies();
    void checkReplies_data();
    void checkReplies();
    void switchingOffStopsUploads();
    void stalledServiceDoesNotBlockTheGuiThread_data();
    void stalledServiceDoesNotBlockTheGuiThread();
    void readCheckReplyKeepsTheLimitFirst_data();
    void readCheckReplyKeepsTheLimitFirst();
    void checkReplyIsReadOffTheGuiThread();
    void unfinishedRecordingsAreNotOffered_data();
    void unfinishedRecordingsAreNotOffered();
    void recordingStartedAgainIsNotUploaded();

private:
    // A recording of the data folder: name.log with the GUID, .edf, .kvd, .gamelog (and
    // .spectrum when asked).
    void addRecording(const QString &name, const QString &guid, bool spectrum = false,
        const QByteArray &edf = edfBytes);
    QString folder() const { return m_dir->path() + QStringLiteral("/"); }
    // Manual ticks (the timer's period is an hour) unless tickMs is given.
    std::unique_ptr<RecordsSync> makeSync(
        int tickMs = 3600000, const std::function<void(RecordsSyncOptions &)> &adjust = {});
    // Runs a scan (asked for by a tick, or as the model asks) and its check to the end; the
    // check's outcome.
    bool runCheck(RecordsSync &sync, bool byTick);
    // Enables uploading and runs the first check.
    bool firstCheck(RecordsSync &sync);
    // Runs a tick that must start an upload and waits for its end; whether it was good.
    bool uploadOnce(RecordsSync &sync);
    QString item(const QString &guid, const QByteArray &edf = edfBytes) const
    {
        return guid + QLatin1Char('/') + md5(edf);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeOnlineService> m_service;
    std::shared_ptr<ManualClock> m_clock;
};

void tst_RecordsSync::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_service = std::make_unique<FakeOnlineService>();
    m_clock = std::make_shared<ManualClock>();
    HttpHelper::TimeoutMs = 2000;
}

void tst_RecordsSync::cleanup()
{
    HttpHelper::TimeoutMs = 30000;
    HttpHelper::MaxReplyBytes = 16 << 20;
    m_service.reset();
    m_dir.reset();
}

void tst_RecordsSync::addRecording(
    const QString &name, const QString &guid, bool spectrum, const QByteArray &edf)
{
    const QString base = folder() + name;
    QVERIFY(write(base + ".log", logWithGuid(guid)));
    QVERIFY(write(base + ".edf", edf));
    QVERIFY(write(base + ".kvd", "kvd table"));
    QVERIFY(write(base + ".gamelog", "game log"));
    if (spectrum)
        QVERIFY(write(base + ".spectrum", "spectrum +/="));
}

std::unique_ptr<RecordsSync> tst_RecordsSync::makeSync(
    int tickMs, const std::function<void(RecordsSyncOptions &)> &adjust)
{
    RecordsSyncOptions options;
    options.scanPauseMs = 10;
    options.uploadTickMs = tickMs;
    options.firstRetryMs = 1000;
    options.maxRetryMs = 8000;
    options.clock = m_clock;
    if (adjust)
        adjust(options);
    return std::make_unique<RecordsSync>(
        m_service->url(FakeOnlineService::RecordsPath), folder(), nullptr, options);
}

bool tst_RecordsSync::runCheck(RecordsSync &sync, bool byTick)
{
    QSignalSpy checked(&sync, &RecordsSync::checkFinished); // emitted on this thread only
    const int scans = sync.scanCount();
    if (byTick)
        sync.uploadTick(); // no check answered yet: asks for a scan
    else
        sync.requestScan(false);
    if (!QTest::qWaitFor([&] { return sync.scanCount() > scans; }, 10000))
        return false;
    sync.uploadTick(); // sends the check of that scan
    if (!checked.wait(10000))
        return false;
    return checked.first().first().toBool();
}

bool tst_RecordsSync::firstCheck(RecordsSync &sync)
{
    sync.setUploadEnabled(true);
    return runCheck(sync, true);
}

bool tst_RecordsSync::uploadOnce(RecordsSync &sync)
{
    QSignalSpy uploaded(&sync, &RecordsSync::uploadFinished);
    sync.uploadTick();
    if (!sync.isBusy() || !uploaded.wait(10000))
        return false;
    return uploaded.first().at(1).toBool();
}

void tst_RecordsSync::scanRules_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QStringList>("siblings"); // suffixes written as files
    QTest::addColumn<QString>("edfKind"); // "file", "folder" or "fifo"
    QTest::addColumn<QString>("expectedGuid"); // empty: not listed

    const QStringList all {"kvd", "gamelog"};
    QTest::newRow("GUID line") << logWithGuid("u1") << all << "file"
                               << "u1";
    QTest::newRow("GUID undefined only")
        << QByteArray("1\tOS\tLinux\r\n2\tGUID\tundefined\r\n") << all << "file"
        << "";
    QTest::newRow("undefined, then a GUID")
        << QByteArray("2\tGUID\tundefined\r\n3\tGUID\t\r\n4\tGUID\tu2\r\n") << all << "file"
        << "u2";
    QTest::newRow("no GUID line") << QByteArray("1\tOS\tLinux\r\n") << all << "file"
                                  << "";
    QTest::newRow("GUID only inside an annotation's text")
        << QByteArray("1\tAnnotation\tsee\tGUID\tu9\r\n") << all << "file"
        << "";
    QTest::newRow("no .gamelog") << logWithGuid("u1") << QStringList {"kvd"} << "file"
                                 << "";
    QTest::newRow("no .kvd") << logWithGuid("u1") << QStringList {"gamelog"} << "file"
                             << "";
    QTest::newRow("no .edf") << logWithGuid("u1") << all << "none"
                             << "";
    QTest::newRow("edf is a folder") << logWithGuid("u1") << all << "folder"
                                     << "";
    // Opening a FIFO waits for a writer: the scan would hang for good.
    QTest::newRow("edf is a FIFO") << logWithGuid("u1") << all << "fifo"
                                   << "";
}

void tst_RecordsSync::scanRules()
{
    QFETCH(QByteArray, log);
    QFETCH(QStringList, siblings);
    QFETCH(QString, edfKind);
    QFETCH(QString, expectedGuid);

    // In a folder whose name holds ".log": the siblings are named by the file's suffix only.
    const QString base = folder() + "old.log.d/2024.01.02-10.11.12";
    QVERIFY(write(base + ".log", log));
    for (const QString &suffix : siblings)
        QVERIFY(write(base + "." + suffix, "x"));
    if (edfKind == "file")
        QVERIFY(write(base + ".edf", edfBytes));
    else if (edfKind == "folder")
        QVERIFY(QDir().mkpath(base + ".edf"));
    else if (edfKind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(base + ".edf").constData(), 0600), 0);

    const QList<RecordScan::Found> found = RecordScan::scanFolder(folder(), {});
    if (expectedGuid.isEmpty()) {
        QVERIFY(found.isEmpty());
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().record, (RecordFile {base + ".log", expectedGuid, md5(edfBytes)}));
    // A known recording is not read again, unless its ".edf" changed since (it was still being
    // written): then its checksum would be stale for good.
    const QHash<QString, RecordScan::Stamp> known {{base + ".log", found.first().stamp}};
    QVERIFY(RecordScan::scanFolder(folder(), known).isEmpty());
    QFile edf(base + ".edf");
    QVERIFY(edf.open(QIODevice::Append));
    QCOMPARE(edf.write("more"), 4);
    edf.close();
    const QList<RecordScan::Found> again = RecordScan::scanFolder(folder(), known);
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.first().record.checksum, md5(edfBytes + "more"));
}

void tst_RecordsSync::scanStaysInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("linked"); // what links out of the data folder
    QTest::newRow("the edf file") << "edf";
    QTest::newRow("the log file") << "log";
    QTest::newRow("a subfolder") << "folder";
}

void tst_RecordsSync::scanStaysInsideTheDataFolder()
{
    QFETCH(QString, linked);
    QTemporaryDir outside;
    const QString out = outside.path() + "/";
    QVERIFY(write(out + "secret.edf", "secret"));
    QVERIFY(write(out + "secret.log", logWithGuid("u1")));
    QVERIFY(write(out + "rec/r.log", logWithGuid("u1")));
    for (const char *suffix : {"edf", "kvd", "gamelog"})
        QVERIFY(write(out + "rec/r." + suffix, "x"));

    const QString base = folder() + "r";
    QVERIFY(write(base + ".kvd", "x"));
    QVERIFY(write(base + ".gamelog", "x"));
    if (linked == "edf") {
        QVERIFY(write(base + ".log", logWithGuid("u1")));
        QVERIFY(QFile::link(out + "secret.edf", base + ".edf"));
    } else if (linked == "log") {
        QVERIFY(write(base + ".edf", "x"));
        QVERIFY(QFile::link(out + "secret.log", base + ".log"));
    } else {
        QVERIFY(QFile::link(out + "rec", folder() + "linked"));
    }
    QVERIFY(RecordScan::scanFolder(folder(), {}).isEmpty());
    // Nor does an upload read a file that links out.
    const auto fields = RecordsForm::uploadFields({base + ".log", "u1", "0"}, folder());
    if (linked != "folder")
        QVERIFY(!fields.contains("file" + linked));
}

void tst_RecordsSync::configFolderIsCreated()
{
    QVERIFY(!QDir(folder() + ".config").exists());
    auto sync = makeSync();
    QVERIFY(QFileInfo(folder() + ".config").isDir());
    sync.reset();
    // An empty data folder is not the current directory.
    const QString current = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    QVERIFY(QDir().rmdir(".config"));
    RecordsSync none(m_service->url(FakeOnlineService::RecordsPath), QString(), nullptr);
    QVERIFY(!QDir(".config").exists());
    QDir::setCurrent(current);
}

void tst_RecordsSync::checkBodyNamesEachUserOnce()
{
    const QByteArray edfA = "a", edfB = "b", edfC = "c";
    addRecording("r1", "u1", false, edfA);
    addRecording("r2", "u2", false, edfB);
    addRecording("r3", "u1", false, edfC);
    m_service->setRecords(FakeOnlineService::recordsCheckReply({}), FakeReply::status404());
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));

    const QList<FakeRequest> checks = m_service->recordsRequests("check_these");
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().method, QByteArray("POST"));
    QCOMPARE(checks.first().headers.value("content-type"),
        QByteArray("application/x-www-form-urlencoded"));
    const auto form = FakeOnlineService::decodeForm(checks.first().body);
    QVERIFY2(form, checks.first().body.constData());
    QCOMPARE(form->keys(), QStringList({"check_sums", "guids"}));
    QCOMPARE(form->value("guids"), QByteArray("u1|u2"));
    QCOMPARE(QString::fromLatin1(form->value("check_sums")),
        "0/" + md5(edfA) + "|1/" + md5(edfB) + "|0/" + md5(edfC));
    // Fully encoded: the separators travel as %7C and %2F.
    QVERIFY(checks.first().body.startsWith("check_sums=0%2F"));
    QCOMPARE(sync->getUploadQueue(), QStringList());

    // A recording whose ".edf" changed after it was hashed keeps its place, with its new sum.
    QVERIFY(write(folder() + "r2.edf", "b2"));
    QVERIFY(runCheck(*sync, false));
    const auto second
        = FakeOnlineService::decodeForm(m_service->recordsRequests("check_these").last().body);
    QVERIFY(second);
    QCOMPARE(QString::fromLatin1(second->value("check_sums")),
        "0/" + md5(edfA) + "|1/" + md5("b2") + "|0/" + md5(edfC));
}

void tst_RecordsSync::unsyncedItemsAreQueuedOnce()
{
    addRecording("r1", "u1");
    const QString mine = item("u1");
    m_service->setRecords(
        FakeOnlineService::recordsCheckReply({mine, mine, "u2/beef"}, {"u3/cafe"}),
        FakeOnlineService::recordsUploadGood());
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));
    QCOMPARE(sync->getUploadQueue(), QStringList({mine, "u2/beef"}));

    // A second check naming the same items adds none.
    QVERIFY(runCheck(*sync, false));
    QCOMPARE(sync->getUploadQueue(), QStringList({mine, "u2/beef"}));

    // Once uploaded, an item the service still names is not queued again.
    QVERIFY(uploadOnce(*sync));
    QCOMPARE(sync->getHandled(), QStringList({mine}));
    QVERIFY(runCheck(*sync, false));
    QCOMPARE(sync->getUploadQueue(), QStringList({"u2/beef"}));
}

void tst_RecordsSync::itemNamingNoRecordingSendsNothing()
{
    addRecording("r1", "u1");
    m_service->setRecords(FakeOnlineService::recordsCheckReply({"u1/ffff", "malformed"}),
        FakeOnlineService::recordsUploadGood());
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));
    QCOMPARE(sync->getUploadQueue().size(), 2);
    sync->uploadTick();
    sync->uploadTick();
    QVERIFY(!sync->isBusy());
    QVERIFY(sync->getUploadQueue().isEmpty());
    QVERIFY(sync->getHandled().isEmpty());
    QVERIFY(m_service->recordsRequests("upload_record").isEmpty());

    // Not handled: a later check queues them again.
    QVERIFY(runCheck(*sync, false));
    QCOMPARE(sync->getUploadQueue(), QStringList({"u1/ffff", "malformed"}));
}

void tst_RecordsSync::uploadArrivesByteForByte_data()
{
    QTest::addColumn<bool>("spectrum");
    QTest::newRow("with a spectrum") << true;
    QTest::newRow("without a spectrum") << false;
}

void tst_RecordsSync::uploadArrivesByteForByte()
{
    QFETCH(bool, spectrum);
    QVERIFY(edfBytes.toBase64().contains('+'));
    const QString name = "2024.01.02-10.11.12";
    addRecording(name, "u1", spectrum);
    m_service->setRecords(
        FakeOnlineService::recordsCheckReply({item("u1")}), FakeOnlineService::recordsUploadGood());
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));
    QVERIFY(uploadOnce(*sync));

    const QList<FakeRequest> uploads = m_service->recordsRequests("upload_record");
    QCOMPARE(uploads.size(), 1);
    const FakeRequest &upload = uploads.first();
    QCOMPARE(upload.method, QByteArray("POST"));
    QVERIFY(!upload.body.contains('+'));
    QVERIFY(upload.body.contains("%2B"));
    const auto form = FakeOnlineService::decodeForm(upload.body);
    QVERIFY(form);
    QStringList keys {"fileedf", "filegamelog", "filekvd", "filelog", "guid", "time"};
    if (spectrum)
        keys.insert(4, "filespectrum");
    QCOMPARE(form->keys(), keys);
    QCOMPARE(form->value("guid"), QByteArray("u1"));
    QCOMPARE(form->value("time"), name.toUtf8());
    const auto decoded = [&](const QString &key) {
        const auto result = QByteArray::fromBase64Encoding(
            form->value(key), QByteArray::AbortOnBase64DecodingErrors);
        return result ? *result : QByteArray("(not Base64)");
    };
    QCOMPARE(decoded("fileedf"), edfBytes);
    QCOMPARE(decoded("filelog"), logWithGuid("u1"));
    QCOMPARE(decoded("filekvd"), QByteArray("kvd table"));
    QCOMPARE(decoded("filegamelog"), QByteArray("game log"));
    if (spectrum)
        QCOMPARE(decoded("filespectrum"), QByteArray("spectrum +/="));
    // Keys in ascending order, as the service has always received them.
    QVERIFY(upload.body.startsWith("fileedf="));
}

void tst_RecordsSync::uploadReplies_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("good");
    QTest::addColumn<bool>("retried"); // not confirmed and back in the queue

    FakeReply failed = FakeOnlineService::recordsUploadGood();
    failed.status = 500;
    FakeReply closed;
    closed.mode = FakeReply::Mode::Close;
    FakeReply cut = FakeOnlineService::recordsUploadGood();
    cut.mode = FakeReply::Mode::Cut;
    cut.cutBytes = 3;
    FakeReply refusedStatus = FakeReply::ok("{\"result\":false}");
    refusedStatus.status = 403;
    // The confirmation is read as JSON: blanks and key order do not matter.
    QTest::newRow("result true without spaces")
        << FakeOnlineService::recordsUploadGood() << true << false;
    QTest::newRow("result true in a longer reply")
        << FakeReply::ok("{\"id\":7,\"result\":true}") << true << false;
    QTest::newRow("result true with a space")
        << FakeReply::ok("{\"result\": true}") << true << false;
    QTest::newRow("result true with blanks and new lines")
        << FakeReply::ok("{\n  \"result\" :\ttrue ,\n  \"id\": 7\n}\n") << true << false;
    // Answers without a confirmation: counted bad once, never sent again.
    QTest::newRow("result false") << FakeReply::ok("{\"result\":false}") << false << false;
    QTest::newRow("refused with an error")
        << FakeReply::ok("{\"result\":false,\"error\":\"QUOTA_EXCEEDED\"}") << false << false;
    QTest::newRow("result true as text")
        << FakeReply::ok("{\"result\":\"true\"}") << false << false;
    QTest::newRow("the text only, not JSON")
        << FakeReply::ok("<p>\"result\":true</p>") << false << false;
    QTest::newRow("empty") << FakeReply::ok("") << false << false;
    QTest::newRow("client error status") << refusedStatus << false << false;
    // The service not reached or failing itself: tried again after the back-off.
    QTest::newRow("server error status") << failed << false << true;
    QTest::newRow("connection closed") << closed << false << true;
    QTest::newRow("reply cut off") << cut << false << true;
}

void tst_RecordsSync::uploadReplies()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, good);
    QFETCH(bool, retried);
    addRecording("r1", "u1");
    m_service->setRecords(FakeOnlineService::recordsCheckReply({item("u1")}), reply);
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));
    QCOMPARE(uploadOnce(*sync), good);
    // A transport failure waits in the queue for another attempt; an answer (confirmed or not)
    // is handled.
    QCOMPARE(sync->getHandled(), retried ? QStringList() : QStringList {item("u1")});
    QCOMPARE(sync->getUploadQueue(), retried ? QStringList {item("u1")} : QStringList());
}

void tst_RecordsSync::refusedUploadIsSentOnce()
{
    // An upload the service refused went back to the queue and was sent again, whole, after
    // each back-off for the whole run. It is now counted bad once and never sent again.
    addRecording("r1", "u1");
    m_service->setRecords(FakeOnlineService::recordsCheckReply({item("u1")}),
        FakeReply::ok("{\"result\":false,\"error\":\"QUOTA_EXCEEDED\"}", "application/json"));
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));
    QVERIFY(!uploadOnce(*sync));
    // A later check naming it again does not queue it either.
    QVERIFY(runCheck(*sync, false));
    for (int i = 0; i < 10; ++i) {
        m_clock->advance(300000);
        sync->uploadTick();
        QVERIFY(!sync->isBusy());
    }
    QCOMPARE(m_service->recordsRequests("upload_record").size(), 1);
    QCOMPARE(sync->getHandled(), QStringList {item("u1")});
    QVERIFY(sync->getUploadQueue().isEmpty());
}

void tst_RecordsSync::failedUploadIsRetriedAfterBackOff()
{
    // An upload that fails on the way (here the service's own error) is tried again, later
    // each time.
    addRecording("r1", "u1");
    addRecording("r2", "u1", false, "second");
    int attempts = 0;
    m_service->setRecords(
        [this](const FakeRequest &) {
            return FakeOnlineService::recordsCheckReply({item("u1"), item("u1", "second")});
        },
        [&attempts](const FakeRequest &) {
            FakeReply unavailable = FakeReply::ok("busy");
            unavailable.status = 503;
            return ++attempts <= 2 ? unavailable : FakeOnlineService::recordsUploadGood();
        });
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));

    QVERIFY(!uploadOnce(*sync));
    // The failed item goes behind the other one; nothing is sent before the back-off.
    QCOMPARE(sync->getUploadQueue(), QStringList({item("u1", "second"), item("u1")}));
    sync->uploadTick();
    QVERIFY(!sync->isBusy());
    m_clock->advance(1000);
    QVERIFY(!uploadOnce(*sync));
    // The second failure doubles the wait.
    m_clock->advance(1000);
    sync->uploadTick();
    QVERIFY(!sync->isBusy());
    m_clock->advance(1000);
    QVERIFY(uploadOnce(*sync));
    // A success resets the back-off: the next item goes at the next tick.
    QVERIFY(uploadOnce(*sync));
    QCOMPARE(attempts, 4);
    QCOMPARE(sync->getHandled(), QStringList({item("u1"), item("u1", "second")}));
    QVERIFY(sync->getUploadQueue().isEmpty());
}

void tst_RecordsSync::oversizedReplies_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("chunked");
    QTest::newRow("check, announced length") << "check_these" << false;
    QTest::newRow("check, chunked without length") << "check_these" << true;
    QTest::newRow("upload, announced length") << "upload_record" << false;
    QTest::newRow("upload, chunked without length") << "upload_record" << true;
}

void tst_RecordsSync::oversizedReplies()
{
    // The synchroniser read its replies whole, whatever their size, and parsed them on the GUI
    // thread: a 200 MiB reply took 400 MB and held the thread for seconds, again at each retry.
    // Its replies are now read within the size limit and abandoned past it.
    QFETCH(QString, action);
    QFETCH(bool, chunked);
    const qint64 limit = 4 << 20;
    const qint64 sent = qint64(256) << 20;
    HttpHelper::MaxReplyBytes = limit;
    addRecording("r1", "u1");
    const bool upload = action == QLatin1String("upload_record");
    const FakeReply huge = FakeReply::stream(sent, "{\"unsynced\":[\"", chunked);
    if (upload)
        m_service->setRecords(FakeOnlineService::recordsCheckReply({item("u1")}), huge);
    else
        m_service->setRecords(huge, FakeOnlineService::recordsUploadGood());
    auto sync = makeSync();
    sync->setUploadEnabled(true);
    if (upload)
        QVERIFY(runCheck(*sync, true));

    // The GUI thread's longest pause meanwhile, printed (it depends on the machine).
    QElapsedTimer sinceTick;
    qint64 longestPauseMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this,
        [&] { longestPauseMs = std::max(longestPauseMs, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(5);
    const qint64 before = PeakMemory::current();
    const bool peakKnown = PeakMemory::reset();
    if (upload) {
        QVERIFY(!uploadOnce(*sync));
        QCOMPARE(sync->getHandled(), QStringList {item("u1")}); // too large: not a confirmation
    } else {
        QVERIFY(!runCheck(*sync, true));
        QVERIFY(sync->getUploadQueue().isEmpty());
    }
    const qint64 growth = PeakMemory::peak() - before;
    qInfo("%s: %lld bytes streamed, peak memory +%lld bytes, GUI thread paused %lld ms at most",
        qPrintable(action), m_service->streamedBytes, growth, longestPauseMs);
    // Stopped near the limit, with or without an announced length, however busy the machine:
    // what was sent is the limit and the sockets' buffers.
    const qint64 replyLimit = upload ? RecordsSync::MaxUploadReplyBytes : limit;
    QVERIFY2(m_service->streamedBytes < replyLimit + (16 << 20),
        qPrintable(QString::number(m_service->streamedBytes)));
    if (peakKnown)
        QVERIFY2(growth < 32 * limit, qPrintable(QStringLiteral("peak grew by %1").arg(growth)));
}

void tst_RecordsSync::checkReplies_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("answered");

    const auto json
        = [](const QByteArray &text) { return FakeReply::ok(text, "application/json"); };
    FakeReply failed = FakeOnlineService::recordsCheckReply({});
    failed.status = 500;
    FakeReply closed;
    closed.mode = FakeReply::Mode::Close;
    FakeReply cut = FakeOnlineService::recordsCheckReply({"u1/x"});
    cut.mode = FakeReply::Mode::Cut;
    cut.cutBytes = 5;
    FakeReply stalled;
    stalled.mode = FakeReply::Mode::Stall;
    QTest::newRow("unsynced empty") << json("{\"unsynced\":[]}") << 2000 << true;
    QTest::newRow("synced only") << json("{\"synced\":[\"u1/x\"]}") << 2000 << true;
    QTest::newRow("not JSON") << FakeReply::ok("<html>busy</html>") << 2000 << false;
    QTest::newRow("empty") << FakeReply::ok("") << 2000 << false;
    QTest::newRow("an error object") << json("{\"error\":\"database\"}") << 2000 << false;
    QTest::newRow("unsynced not a list") << json("{\"unsynced\":\"u1/x\"}") << 2000 << false;
    QTest::newRow("a JSON list") << json("[\"u1/x\"]") << 2000 << false;
    QTest::newRow("error status") << failed << 2000 << false;
    QTest::newRow("connection closed") << closed << 2000 << false;
    QTest::newRow("reply cut off") << cut << 2000 << false;
    QTest::newRow("no answer within the time limit") << stalled << 300 << false;
}

void tst_RecordsSync::checkReplies()
{
    // Any reply that could not be read used to count as "Everything is synced": nothing was
    // queued and no check came again until the next recording ended.
    QFETCH(FakeReply, reply);
    QFETCH(int, timeoutMs);
    QFETCH(bool, answered);
    HttpHelper::TimeoutMs = timeoutMs;
    addRecording("r1", "u1");
    m_service->setRecords(reply, FakeOnlineService::recordsUploadGood());
    auto sync = makeSync();
    QCOMPARE(firstCheck(*sync), answered);
    QCOMPARE(sync->isCheckAnswered(), answered);
    if (answered) {
        sync->uploadTick(); // nothing queued: nothing to do, nothing asked
        QVERIFY(!sync->isScanRequested());
        return;
    }

    // Asked again, but only after the back-off.
    sync->uploadTick();
    QVERIFY(!sync->isScanRequested());
    m_service->setRecords(
        FakeOnlineService::recordsCheckReply({item("u1")}), FakeOnlineService::recordsUploadGood());
    m_clock->advance(1000);
    QVERIFY(runCheck(*sync, true));
    QCOMPARE(sync->getUploadQueue(), QStringList {item("u1")});
}

void tst_RecordsSync::switchingOffStopsUploads()
{
    for (const char *name : {"r1", "r2", "r3"})
        addRecording(name, "u1", false, name);
    auto sync = makeSync(10); // the real timer
    RecordsSync *raw = sync.get();
    m_service->setRecords(
        [this](const FakeRequest &) {
            return FakeOnlineService::recordsCheckReply(
                {item("u1", "r1"), item("u1", "r2"), item("u1", "r3")});
        },
        [raw](const FakeRequest &) {
            raw->setUploadEnabled(false); // the user switches SyncRecords off meanwhile
            return FakeOnlineService::recordsUploadGood();
        });
    QSignalSpy uploaded(raw, &RecordsSync::uploadFinished);
    sync->setUploadEnabled(true);
    // The upload in flight is finished and counted...
    QVERIFY(uploaded.wait(10000));
    QCOMPARE(sync->getHandled(), QStringList {item("u1", "r1")});
    // ... and no other starts, by the timer or by hand.
    QTest::qWait(100);
    sync->uploadTick();
    QCOMPARE(uploaded.size(), 1);
    QCOMPARE(m_service->recordsRequests("upload_record").size(), 1);
    QCOMPARE(sync->getUploadQueue().size(), 2);

    // While off, a scan sends no check either: it waits until uploading is on again.
    const int checks = m_service->recordsRequests("check_these").size();
    const int scans = sync->scanCount();
    sync->requestScan(false);
    QTRY_VERIFY_WITH_TIMEOUT(sync->scanCount() > scans, 10000);
    sync->uploadTick();
    QCOMPARE(m_service->recordsRequests("check_these").size(), checks);

    // Back on, the check goes and then the rest (the handler switches off after each one).
    sync->setUploadEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->recordsRequests("check_these").size(), checks + 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 2, 10000);
    sync->setUploadEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 3, 10000);
    QCOMPARE(sync->getHandled().size(), 3);
}

void tst_RecordsSync::stalledServiceDoesNotBlockTheGuiThread_data()
{
    QTest::addColumn<QString>("stalled");
    QTest::newRow("check") << "check_these";
    QTest::newRow("upload") << "upload_record";
}

void tst_RecordsSync::stalledServiceDoesNotBlockTheGuiThread()
{
    // The upload blocked the GUI thread in a local event loop until the service answered (or
    // forever, without a time limit); the window and the API stood still meanwhile.
    QFETCH(QString, stalled);
    HttpHelper::TimeoutMs = 60000; // longer than the test: the requests hang throughout
    addRecording("r1", "u1");
    FakeReply stall;
    stall.mode = FakeReply::Mode::Stall;
    m_service->setRecords(
        stalled == "check_these" ? stall : FakeOnlineService::recordsCheckReply({item("u1")}),
        stall);

    // A timer of the GUI thread, as the window's and the API's: it must keep firing, and never
    // from inside a nested event loop (a blocking request waits in one).
    int ticks = 0;
    int deepestLoop = 0;
    qint64 longestGapMs = 0; // reported, not judged: it depends on the machine's load
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer gui;
    connect(&gui, &QTimer::timeout, this, [&] {
        ++ticks;
        deepestLoop = std::max(deepestLoop, QThread::currentThread()->loopLevel());
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
    });
    gui.start(5);

    auto sync = makeSync(10);
    sync->setUploadEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->recordsRequests(stalled).size(), 1, 10000);
    const int ticksAtRequest = ticks;
    longestGapMs = 0;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksAtRequest + 40, 10000);
    qInfo("Longest gap of a 5 ms timer while the %s hangs: %lld ms", qPrintable(stalled),
        longestGapMs);
    QVERIFY(sync->isBusy()); // still waiting for the service
    QCOMPARE(deepestLoop, 0);
    QElapsedTimer call;
    call.start();
    sync->uploadTick();
    QVERIFY(call.elapsed() < 5000);
}

void tst_RecordsSync::readCheckReplyKeepsTheLimitFirst_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("fresh");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("unsynced");

    // Known everywhere: "q" is queued, "h" handled, "a" being uploaded.
    QTest::newRow("known items and repeats are left out")
        << QByteArray(R"({"unsynced":["q","x","h","a","x","","y"],"synced":["z"]})") << 10 << true
        << QStringList {"x", "y"} << false << 7;
    QTest::newRow("the limit applies before the comparison")
        << QByteArray(R"({"unsynced":["x","y","q","z"]})") << 2 << true << QStringList {"x", "y"}
        << true << 4;
    QTest::newRow("no room") << QByteArray(R"({"unsynced":["x"]})") << 0 << true << QStringList()
                             << true << 1;
    QTest::newRow("only what is synced")
        << QByteArray(R"({"synced":["q"]})") << 10 << true << QStringList() << false << -1;
    QTest::newRow("an error object")
        << QByteArray(R"({"error":"x"})") << 10 << false << QStringList() << false << -1;
    QTest::newRow("not JSON") << QByteArray("<html>") << 10 << false << QStringList() << false
                              << -1;
}

void tst_RecordsSync::readCheckReplyKeepsTheLimitFirst()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, room);
    QFETCH(bool, valid);
    QFETCH(QStringList, fresh);
    QFETCH(bool, full);
    QFETCH(int, unsynced);
    const RecordsSync::CheckReading reading
        = RecordsSync::readCheckReply(reply, {"q"}, {"h"}, "a", room);
    QCOMPARE(reading.valid, valid);
    QCOMPARE(reading.fresh, fresh);
    QCOMPARE(reading.full, full);
    QCOMPARE(reading.unsynced, unsynced);
}

void tst_RecordsSync::checkReplyIsReadOffTheGuiThread()
{
    // A reply of many thousand items took the GUI thread seconds to parse and compare. Held on
    // the reader thread, the reply leaves the GUI thread free; once read, the queue takes its
    // limit of items, in the reply's order.
    QStringList names;
    for (int i = 0; i < RecordsSync::MaxQueuedItems + 2000; ++i)
        names.append(QStringLiteral("u%1/%2").arg(i % 7).arg(i, 32, 16, QLatin1Char('0')));
    m_service->setRecords(FakeOnlineService::recordsCheckReply(names + names),
        FakeOnlineService::recordsUploadGood());
    QSemaphore held;
    QSemaphore go;
    std::atomic<QThread *> reader {nullptr};
    auto sync = makeSync(3600000, [&](RecordsSyncOptions &options) {
        options.checkReadGate = [&] {
            reader = QThread::currentThread();
            held.release();
            go.acquire();
        };
    });
    // Whatever fails below, the reader is let go before the synchroniser waits for it.
    const auto letGo = qScopeGuard([&go] { go.release(); });
    QSignalSpy checked(sync.get(), &RecordsSync::checkFinished); // emitted on this thread only
    sync->setUploadEnabled(true);
    sync->uploadTick(); // asks for a scan
    QVERIFY(QTest::qWaitFor([&] { return sync->scanCount() > 0; }, 10000));
    sync->uploadTick(); // sends the check
    QVERIFY(QTest::qWaitFor([&] { return held.tryAcquire(); }, 10000));
    QVERIFY(reader.load() != QThread::currentThread());
    // The GUI thread runs on: a timer fires, the reply is not taken yet, and a tick neither
    // sends a second check nor starts an upload.
    bool fired = false;
    QTimer::singleShot(0, this, [&] { fired = true; });
    QVERIFY(QTest::qWaitFor([&] { return fired; }, 10000));
    QVERIFY(checked.isEmpty());
    QVERIFY(sync->isBusy());
    sync->uploadTick();
    QCOMPARE(m_service->recordsRequests("check_these").size(), 1);
    go.release();
    QVERIFY(checked.wait(10000));
    QCOMPARE(checked.first().first().toBool(), true);
    QCOMPARE(sync->getUploadQueue(), names.mid(0, RecordsSync::MaxQueuedItems));
    QVERIFY(!sync->isBusy());
}

void tst_RecordsSync::unfinishedRecordingsAreNotOffered_data()
{
    QTest::addColumn<QString>("state"); // of recording "r2"
    QTest::newRow("open in an engine") << "open";
    QTest::newRow("marked unfinished") << "marked";
    QTest::newRow("finished") << "finished";
}

void tst_RecordsSync::unfinishedRecordingsAreNotOffered()
{
    // A recording being made was hashed, offered and uploaded half-written; once finished it
    // went again as a new item.
    QFETCH(QString, state);
    addRecording("r1", "u1");
    addRecording("r2", "u1", false, edfBytes + "still growing");
    if (state == "marked")
        QVERIFY(write(folder() + "r2.recording~", "mark"));
    m_service->setRecords(
        FakeOnlineService::recordsCheckReply({}), FakeOnlineService::recordsUploadGood());
    auto sync = makeSync(3600000, [&](RecordsSyncOptions &options) {
        options.openRecordings = [this, state] {
            return state == "open" ? QStringList {folder() + "r2"} : QStringList();
        };
    });
    QVERIFY(firstCheck(*sync));
    const bool offered = state == "finished";
    QCOMPARE(sync->getFiles().size(), offered ? 2 : 1);
    QCOMPARE(m_service->recordsRequests("check_these")
                 .last()
                 .body.contains(md5(edfBytes + "still growing").toUtf8()),
        offered);
}

void tst_RecordsSync::recordingStartedAgainIsNotUploaded()
{
    // Found finished and named by the check, but marked unfinished by the time its turn comes:
    // nothing is sent, and the item is not counted as handled.
    addRecording("r1", "u1");
    m_service->setRecords(
        FakeOnlineService::recordsCheckReply({item("u1")}), FakeOnlineService::recordsUploadGood());
    auto sync = makeSync();
    QVERIFY(firstCheck(*sync));
    QCOMPARE(sync->getUploadQueue(), QStringList {item("u1")});
    QVERIFY(write(folder() + "r1.recording~", "mark"));
    sync->uploadTick();
    QVERIFY(QTest::qWaitFor([&] { return !sync->isBusy(); }, 10000));
    QVERIFY(m_service->recordsRequests("upload_record").isEmpty());
    QVERIFY(sync->getHandled().isEmpty());
}

QTEST_MAIN(tst_RecordsSync)
#include "tst_recordssync.moc"
