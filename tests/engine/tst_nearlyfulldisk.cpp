// A recording on a disk that is nearly full, ext4 as users have it and tmpfs. The journal of its
// annotations reserved 1 MiB ahead at the start, and ext4 keeps the blocks of a reservation
// that fails for want of room: the journal took the disk's last space, so with 1 MB free the
// recording ended within seconds and with 100 KiB free it could not start, both blamed on the
// log, the next file written.

#include "cortexcorefixtures.h"

#include "engine/cortexcore.h"
#include "signal/edfrepair.h"
#include "signal/recordingmark.h"
#include "tests/support/smalldisk.h"
#include "tests/support/strictedf.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>
#include <QTest>

using namespace cortexfixtures;

namespace {

constexpr int channels = 8;
constexpr float rate = 250;
constexpr int blockSamples = 25; // 0.1 s
constexpr int annotationsPerBlock = 10;

// An annotation as a client sends them, numbered.
QString annotationText(int number)
{
    return QStringLiteral("n%1-").arg(number, 5, 10, QLatin1Char('0'))
        + QString(30, QLatin1Char('x'));
}

EDFRepair::Options repairNow()
{
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    return options;
}

} // namespace

class TestNearlyFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false")); }
    void recordingKeepsItsRoom_data();
    void recordingKeepsItsRoom();
};

void TestNearlyFullDisk::recordingKeepsItsRoom_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("runsToItsStop");
    // 2,000 annotations and 20 s of data fit in 1 MB with room to spare: the recording runs to
    // its stop. In 100 KiB it records until the disk is full.
    QTest::newRow("ext4, 1 MB free") << SmallDisk::Kind::Ext4 << qint64(1000 * 1000) << true;
    QTest::newRow("ext4, 100 KiB free") << SmallDisk::Kind::Ext4 << qint64(100 * 1024) << false;
    QTest::newRow("tmpfs, 1 MB free") << SmallDisk::Kind::Tmpfs << qint64(1000 * 1000) << true;
    QTest::newRow("tmpfs, 100 KiB free") << SmallDisk::Kind::Tmpfs << qint64(100 * 1024) << false;
}

void TestNearlyFullDisk::recordingKeepsItsRoom()
{
    QFETCH(SmallDisk::Kind, kind);
    QFETCH(qint64, free);
    QFETCH(bool, runsToItsStop);
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    QVERIFY(disk.leaveFree(free));

    CortexCore core;
    core.setDataFolder(disk.path() + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(10000);
    QVERIFY(setUp(core, channels, rate));
    QVERIFY2(core.startRecord(QStringLiteral("ld"), true), qPrintable(core.lastRecordError()));

    // Far more data than 100 KiB hold, fed at once: the writer's queue (1,024 operations) holds
    // every block, so only the disk ends the recording.
    const int blocks = runsToItsStop ? 200 : 1000;
    QSet<QByteArray> accepted;
    int fed = 0;
    for (int block = 0; block < blocks && core.isRecording(); ++block) {
        for (int i = 0; i < annotationsPerBlock; ++i) {
            const QString text = annotationText(block * annotationsPerBlock + i);
            // Refused only while the writer has not yet grown the journal's room: a client
            // that must get its annotation in asks again.
            if (runsToItsStop)
                QVERIFY2(
                    QTest::qWaitFor([&] { return core.addAnnotation(text, -1, -1) >= 0; }, 20000),
                    qPrintable(text + QStringLiteral(": ") + core.lastRecordError()));
            else if (core.addAnnotation(text, -1, -1) < 0)
                continue;
            accepted.insert(text.toUtf8());
        }
        core.addDataChannelWise(ramp(channels, blockSamples, fed));
        fed += blockSamples;
    }

    if (runsToItsStop) {
        QVERIFY2(core.isRecording(), qPrintable(core.lastRecordError()));
        QCOMPARE(accepted.size(), blocks * annotationsPerBlock);
        QVERIFY(!core.stopRecord().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(core.recordFilesInProgress().isEmpty(), 20000);
        QCOMPARE(core.lastRecordError(), QString());
        QVERIFY(!RecordingMark::existsFor(disk.filePath(QStringLiteral("ld"))));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!core.isRecording(), 20000);
        QVERIFY2(accepted.size() > 100, qPrintable(QString::number(accepted.size())));
        QVERIFY2(core.lastRecordError().startsWith(
                     QStringLiteral("the disk of the recording's folder is full (")),
            qPrintable(core.lastRecordError()));
        QTRY_VERIFY_WITH_TIMEOUT(core.recordFilesInProgress().isEmpty(), 20000);
        // The user frees the disk and starts the program again: its repair puts back what the
        // files lack, where the mark stayed.
        QVERIFY(disk.makeRoom());
        EDFRepair::repairFolder(disk.path(), repairNow());
        QVERIFY(!RecordingMark::existsFor(disk.filePath(QStringLiteral("ld"))));
    }
    const QString edf = disk.filePath(QStringLiteral("ld.edf"));
    QVERIFY2(strictRecordsAndAnnotations(edf).first >= (runsToItsStop ? 20 : 2),
        qPrintable(QString::number(strictRecordsAndAnnotations(edf).first)));
    QMap<QByteArray, int> kept;
    for (const Kept &annotation : strictAnnotations(edf))
        ++kept[annotation.text];
    for (const QByteArray &text : std::as_const(accepted))
        QVERIFY2(kept.value(text) == 1, text.constData());
    QCOMPARE(kept.size(), accepted.size());
}

QTEST_GUILESS_MAIN(TestNearlyFullDisk)
#include "tst_nearlyfulldisk.moc"
