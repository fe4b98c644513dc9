#include "app/recordssync/recordssync.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// The recording synchroniser's threads without the network (uploading stays off, so no request
// is made): scans asked for from several threads at once, as node 0's thread does, while the
// scan thread appends to the list and this thread reads it, and destruction in the middle of it
// all. Runs under ThreadSanitizer.
class tst_RecordsScanThread : public QObject
{
    Q_OBJECT
private slots:
    void scansAskedFromOtherThreadsFindEveryRecordingOnce();
    void destructionDuringScansEndsAtOnce();

private:
    static bool addRecording(const QString &folder, int index);
};

bool tst_RecordsScanThread::addRecording(const QString &folder, int index)
{
    const QString base = folder + QStringLiteral("rec%1").arg(index, 3, 10, QLatin1Char('0'));
    const QList<QPair<QString, QByteArray>> files {{".edf", QByteArray::number(index)},
        {".kvd", "k"}, {".gamelog", "g"}, {".log", "1\tGUID\tu1\r\n"}}; // the log last
    for (const auto &[suffix, bytes] : files) {
        QFile file(base + suffix);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

void tst_RecordsScanThread::scansAskedFromOtherThreadsFindEveryRecordingOnce()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/");
    RecordsSyncOptions options;
    options.scanPauseMs = 1;
    RecordsSync sync(
        QStringLiteral("http://127.0.0.1:9/ajax.restore.php"), folder, nullptr, options);

    std::atomic<bool> stop {false};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
        askers.emplace_back([&sync, &stop, i] {
            // One asker also starts from an empty list now and then.
            for (int n = 0; !stop; ++n)
                sync.requestScan(i == 0 && n % 50 == 0);
        });
    }
    constexpr int recordings = 30;
    for (int i = 0; i < recordings; ++i) {
        QVERIFY(addRecording(folder, i));
        const QList<RecordFile> files = sync.getFiles(); // while the scan thread appends
        QVERIFY(files.size() <= i + 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sync.getFiles().size(), recordings, 20000);
    stop = true;
    for (std::thread &asker : askers)
        asker.join();

    // A last scan after the askers: the list holds each recording once.
    const int scans = sync.scanCount();
    sync.requestScan(false);
    QTRY_VERIFY_WITH_TIMEOUT(sync.scanCount() > scans, 10000);
    const QList<RecordFile> files = sync.getFiles();
    QSet<QString> logs;
    for (const RecordFile &file : files)
        logs.insert(file.logPath);
    QCOMPARE(files.size(), recordings);
    QCOMPARE(logs.size(), recordings);
    QVERIFY(!sync.isCheckAnswered());
}

void tst_RecordsScanThread::destructionDuringScansEndsAtOnce()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/");
    for (int i = 0; i < 20; ++i)
        QVERIFY(addRecording(folder, i));
    RecordsSyncOptions options;
    options.scanPauseMs = 1;
    for (int round = 0; round < 20; ++round) {
        // Gone while its scan thread hashes (or is about to): the scan in progress ends first.
        auto sync = std::make_unique<RecordsSync>(
            QStringLiteral("http://127.0.0.1:9/ajax.restore.php"), folder, nullptr, options);
        std::thread asker([&sync] { sync->requestScan(true); });
        asker.join();
        QTest::qWait(round % 3);
        sync.reset();
    }
}

QTEST_MAIN(tst_RecordsScanThread)
#include "tst_recordsscanthread.moc"
