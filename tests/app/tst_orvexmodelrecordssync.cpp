#include "app/onlineservice.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/cortexcore.h"
#include "foundation/httphelper.h"
#include "modelfolder.h"
#include "tests/support/fakeonlineservice.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The model's recording synchroniser: one for the program's life on the configured service and
// the model's data folder, switched by SyncRecords, and asked for a scan when node 0's
// recording stops (on node 0's thread) while SyncRecords is on.
class tst_OrvexModelRecordsSync : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void uploadsFollowSyncRecords();
    void recordStopAsksForAScanOnlyWhileOn();
    void openRecordingIsNotOfferedUntilItStops();

private:
    std::unique_ptr<OrvexModel> makeModel();
    // A recording of user u1 in the data folder; its check item.
    QString addRecording(const QString &name);
    // Starts the model's synchroniser on a service that lacks nothing; null unless its first
    // check was answered.
    RecordsSync *startIdleSync(OrvexModel &model);
    // Emits node 0's recordStopped on node 0's thread, as its engine does.
    void stopRecordingOnNode0(OrvexModel &model);

    std::unique_ptr<ModelFolder> m_dir;
    std::unique_ptr<FakeOnlineService> m_service;
};

void tst_OrvexModelRecordsSync::init()
{
    m_dir = std::make_unique<ModelFolder>();
    m_service = std::make_unique<FakeOnlineService>();
    QVERIFY(OnlineService::setHosts({m_service->baseUrl(), m_service->baseUrl()}));
    HttpHelper::TimeoutMs = 5000;
    ModelFolder::store([](OrvexSettings &s) {
        s.setStartDeviceSearchOnStartup(false);
        s.setCheckForNewVersion(false);
        s.setSyncRecords(true);
    });
}

void tst_OrvexModelRecordsSync::cleanup()
{
    OnlineService::setHosts(OnlineService::defaultHosts());
    HttpHelper::TimeoutMs = 30000;
    m_service.reset();
    m_dir.reset();
}

std::unique_ptr<OrvexModel> tst_OrvexModelRecordsSync::makeModel()
{
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done(QString()); };
    hooks.recordsSync.scanPauseMs = 10;
    hooks.recordsSync.uploadTickMs = 10;
    return m_dir->makeModel(hooks);
}

QString tst_OrvexModelRecordsSync::addRecording(const QString &name)
{
    const QString base = m_dir->filePath(name);
    const QByteArray edf = name.toUtf8() + QByteArray::fromHex("fbefbe");
    const QList<QPair<QString, QByteArray>> files {
        {".log", "1\tGUID\tu1\r\n"}, {".edf", edf}, {".kvd", "k"}, {".gamelog", "g"}};
    for (const auto &[suffix, bytes] : files) {
        QFile file(base + suffix);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
    }
    return "u1/" + QCryptographicHash::hash(edf, QCryptographicHash::Md5).toHex();
}

RecordsSync *tst_OrvexModelRecordsSync::startIdleSync(OrvexModel &model)
{
    m_service->setRecords(
        FakeOnlineService::recordsCheckReply({}), FakeOnlineService::recordsUploadGood());
    model.startRecordsSync();
    RecordsSync *sync = model.recordsSync();
    const bool idle = sync
        && QTest::qWaitFor([sync] { return sync->isCheckAnswered() && !sync->isBusy(); }, 10000);
    return idle ? sync : nullptr;
}

void tst_OrvexModelRecordsSync::stopRecordingOnNode0(OrvexModel &model)
{
    CortexCore *core = model.getCore(0);
    QMetaObject::invokeMethod(
        core, [core] { emit core->recordStopped({}, 0.0f); }, Qt::BlockingQueuedConnection);
}

void tst_OrvexModelRecordsSync::uploadsFollowSyncRecords()
{
    auto model = makeModel();
    QVERIFY(!model->recordsSync());
    const QString first = addRecording("r1");
    const QString second = addRecording("r2");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    model->startRecordsSync();
    RecordsSync *sync = model->recordsSync();
    QVERIFY(sync);
    model->startRecordsSync(); // once only
    QCOMPARE(model->recordsSync(), sync);
    QCOMPARE(sync->dataFolder(), model->getDataFolder());
    QCOMPARE(sync->recordsUrl(), m_service->url(FakeOnlineService::RecordsPath));
    QVERIFY(sync->isUploadEnabled());

    // SyncRecords is switched off while the first upload is on its way: that one ends, the
    // second waits.
    int uploads = 0;
    OrvexSettings *settings = model->settings;
    m_service->setRecords(
        [&](const FakeRequest &) {
            return FakeOnlineService::recordsCheckReply({first, second});
        },
        [&](const FakeRequest &) {
            if (++uploads == 1)
                settings->setSyncRecords(false);
            return FakeOnlineService::recordsUploadGood();
        });
    QSignalSpy uploaded(sync, &RecordsSync::uploadFinished); // emitted on this thread only
    QVERIFY(uploaded.wait(10000));
    QVERIFY(!sync->isUploadEnabled());
    QCOMPARE(sync->getHandled(), QStringList {first});
    QTest::qWait(100); // ten ticks, had the timer gone on
    QCOMPARE(uploads, 1);

    model->settings->setSyncRecords(true);
    QTRY_COMPARE_WITH_TIMEOUT(sync->getHandled(), QStringList({first, second}), 10000);
    QCOMPARE(m_service->recordsRequests("upload_record").size(), 2);

    model->finish();
    QVERIFY(!model->recordsSync());
}

void tst_OrvexModelRecordsSync::recordStopAsksForAScanOnlyWhileOn()
{
    auto model = makeModel();
    RecordsSync *sync = startIdleSync(*model);
    QVERIFY(sync);
    QCOMPARE(sync->getFiles().size(), 0);

    // A recording ends: its files are scanned and checked.
    const QString item = addRecording("r1");
    const int checks = m_service->recordsRequests("check_these").size();
    stopRecordingOnNode0(*model);
    QTRY_COMPARE_WITH_TIMEOUT(sync->getFiles().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->recordsRequests("check_these").size(), checks + 1, 10000);
    QVERIFY(m_service->recordsRequests("check_these")
                .last()
                .body.contains(item.section('/', 1).toUtf8()));

    // With SyncRecords off a stop asks for nothing.
    model->settings->setSyncRecords(false);
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isUploadEnabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!sync->isBusy(), 10000);
    stopRecordingOnNode0(*model);
    QVERIFY(!sync->isScanRequested());
}

void tst_OrvexModelRecordsSync::openRecordingIsNotOfferedUntilItStops()
{
    // A recording whose files are all there (a game page added its game log at the start) was
    // offered and uploaded while node 0 still wrote it.
    auto model = makeModel();
    RecordsSync *sync = startIdleSync(*model);
    QVERIFY(sync);
    QVERIFY(!addRecording("r1").isEmpty());
    CortexCore *core = model->getCore(0);
    const QString edf = m_dir->filePath("r1") + ".edf";
    QMetaObject::invokeMethod(
        core, [core, edf] { emit core->recordStarted(edf); }, Qt::BlockingQueuedConnection);
    const int scans = sync->scanCount();
    sync->requestScan(false);
    QTRY_VERIFY_WITH_TIMEOUT(sync->scanCount() > scans, 10000);
    QCOMPARE(sync->getFiles().size(), 0);

    // Once it stops, the scan the stop asks for finds it.
    stopRecordingOnNode0(*model);
    QTRY_COMPARE_WITH_TIMEOUT(sync->getFiles().size(), 1, 10000);
}

QTEST_MAIN(tst_OrvexModelRecordsSync)
#include "tst_orvexmodelrecordssync.moc"
