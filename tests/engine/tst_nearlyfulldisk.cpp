// A recording on a disk that is nearly full, on the local file systems users record to (ext4,
// xfs, btrfs, ext4 without fallocate, a FUSE folder) and tmpfs. The journal of its annotations
// reserved 1 MiB ahead at the start, and ext4 keeps the blocks of a reservation that fails for want
// of room: the journal took the disk's last space, so with 1 MB free the recording ended within
// seconds and with 100 KiB free it could not start, both blamed on the log, the next file written.
// On btrfs the journal's reserved room took no lines once the disk was full (copy-on-write
// allocates anew on each write): annotations answered true were lost. With less room than the
// EDF file's first record, the start was taken and the annotations answered true were lost with
// the EDF file, which could never be written. On ext4 without extents (no fallocate) the first
// record's room was only checked to be free, not held: the raw file's check counted the same
// bytes again, and the mark's room, the .kvd and the .log took them before the first record came.

#include "cortexcorefixtures.h"

#include "engine/cortexcore.h"
#include "foundation/globalconsole.h"
#include "signal/edfrepair.h"
#include "signal/recordingmark.h"
#include "tests/support/smalldisk.h"
#include "tests/support/strictedf.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace cortexfixtures;

namespace {

constexpr int channels = 8;
constexpr float rate = 250;
constexpr int blockSamples = 25; // 0.1 s
constexpr int annotationsPerBlock = 10;

// Frees the disk, as a user would, and runs the start-up repair over it; then every annotation
// answered true is in the EDF file exactly once, and nothing else is.
void verifyKeptAfterRepair(SmallDisk &disk, const QString &edf, const QSet<QByteArray> &accepted);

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

// Leaves free bytes on the disk and sets the engine up to record there from a device of that
// shape, without filters.
void prepare(SmallDisk &disk, qint64 free, CortexCore &core, int channelCount, float sampleRate)
{
    QVERIFY(disk.leaveFree(free));
    core.setDataFolder(disk.path() + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(10000);
    QVERIFY(setUp(core, channelCount, sampleRate));
}

void verifyKeptAfterRepair(SmallDisk &disk, const QString &edf, const QSet<QByteArray> &accepted)
{
    QVERIFY(disk.makeRoom());
    EDFRepair::repairFolder(disk.path(), repairNow());
    QVERIFY(!RecordingMark::existsFor(edf.chopped(4)));
    if (accepted.isEmpty() && !QFileInfo::exists(edf))
        return;
    QMap<QByteArray, int> kept;
    for (const Kept &annotation : strictAnnotations(edf))
        ++kept[annotation.text];
    for (const QByteArray &text : accepted)
        QVERIFY2(kept.value(text) == 1,
            qPrintable(QStringLiteral("%1 kept %2 times of %3 answered true")
                           .arg(QString::fromUtf8(text))
                           .arg(kept.value(text))
                           .arg(accepted.size())));
    QCOMPARE(kept.size(), accepted.size());
}

} // namespace

class TestNearlyFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false")); }
    void recordingKeepsItsRoom_data();
    void recordingKeepsItsRoom();
    void startWithLessRoomThanAFirstRecord_data();
    void startWithLessRoomThanAFirstRecord();
    void lossesWhereTheRoomIsNotHeldAreCounted();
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
    QTest::newRow("btrfs, 1 MB free") << SmallDisk::Kind::Btrfs << qint64(1000 * 1000) << true;
    QTest::newRow("btrfs, 100 KiB free") << SmallDisk::Kind::Btrfs << qint64(100 * 1024) << false;
    // xfs makes its inodes 64 at a time: a new file wants more than 100 KiB.
    QTest::newRow("xfs, 300 KiB free") << SmallDisk::Kind::Xfs << qint64(300 * 1024) << false;
    QTest::newRow("ext4 without fallocate, 100 KiB free")
        << SmallDisk::Kind::Ext4WithoutFallocate << qint64(100 * 1024) << false;
}

void TestNearlyFullDisk::recordingKeepsItsRoom()
{
    QFETCH(SmallDisk::Kind, kind);
    QFETCH(qint64, free);
    QFETCH(bool, runsToItsStop);
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    CortexCore core;
    prepare(disk, free, core, channels, rate);
    if (QTest::currentTestFailed())
        return;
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
    }
    // The user frees the disk and starts the program again: its repair puts back what the
    // files lack, where the mark stayed.
    const QString edf = disk.filePath(QStringLiteral("ld.edf"));
    verifyKeptAfterRepair(disk, edf, accepted);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(strictRecordsAndAnnotations(edf).first >= (runsToItsStop ? 20 : 2),
        qPrintable(QString::number(strictRecordsAndAnnotations(edf).first)));
}

void TestNearlyFullDisk::startWithLessRoomThanAFirstRecord_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<float>("sampleRate");
    QTest::addColumn<bool>("raw"); // the raw BDF+ file too
    // The generator's shape: a first write of about 4 KB (header and record).
    QTest::newRow("ext4, 9 KiB free, 6 channels at 125 Hz")
        << SmallDisk::Kind::Ext4 << qint64(9 * 1024) << 6 << 125.0f << false;
    QTest::newRow("ext4, 12 KiB free, 6 channels at 125 Hz")
        << SmallDisk::Kind::Ext4 << qint64(12 * 1024) << 6 << 125.0f << false;
    // A data record of 256 KB.
    QTest::newRow("ext4, 200 KB free, 128 channels at 1 kHz")
        << SmallDisk::Kind::Ext4 << qint64(200 * 1000) << 128 << 1000.0f << false;
    QTest::newRow("btrfs, 8 KiB free, 6 channels at 125 Hz")
        << SmallDisk::Kind::Btrfs << qint64(8 * 1024) << 6 << 125.0f << false;
    QTest::newRow("btrfs, 200 KB free, 128 channels at 1 kHz")
        << SmallDisk::Kind::Btrfs << qint64(200 * 1000) << 128 << 1000.0f << false;
    // No fallocate: the first record's room is taken by writing zeros. From a little more than
    // the EDF file's first write (about 4 KB or 6 KB) to enough for both files and the rest.
    for (const bool raw : {false, true}) {
        for (const auto &[channelCount, sampleRate] :
            {std::pair(6, 125.0f), std::pair(8, 250.0f)}) {
            for (const int kib : {9, 10, 12, 16, 24}) {
                QTest::addRow("ext4 without fallocate, %d KiB free, %d channels at %d Hz%s", kib,
                    channelCount, int(sampleRate), raw ? ", raw file" : "")
                    << SmallDisk::Kind::Ext4WithoutFallocate << qint64(kib * 1024) << channelCount
                    << sampleRate << raw;
            }
        }
    }
    // A FUSE folder (bindfs over ext4) answers fallocate with EOPNOTSUPP as well.
    for (const int kib : {9, 10, 12, 16, 24}) {
        QTest::addRow("FUSE, %d KiB free, 6 channels at 125 Hz", kib)
            << SmallDisk::Kind::Fuse << qint64(kib * 1024) << 6 << 125.0f << false;
    }
    for (const int kib : {13, 16, 24}) {
        QTest::addRow("FUSE, %d KiB free, 6 channels at 125 Hz, raw file", kib)
            << SmallDisk::Kind::Fuse << qint64(kib * 1024) << 6 << 125.0f << true;
    }
    for (const int kib : {300, 400}) {
        QTest::addRow("ext4 without fallocate, %d KiB free, 128 channels at 1 kHz", kib)
            << SmallDisk::Kind::Ext4WithoutFallocate << qint64(kib * 1024) << 128 << 1000.0f
            << false;
    }
}

// Either the start is refused with the full disk named, or every annotation answered true is in
// the EDF file after the repair: never answered true for a file that cannot be written.
void TestNearlyFullDisk::startWithLessRoomThanAFirstRecord()
{
    QFETCH(SmallDisk::Kind, kind);
    QFETCH(qint64, free);
    QFETCH(int, channelCount);
    QFETCH(float, sampleRate);
    QFETCH(bool, raw);
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted() && kind == SmallDisk::Kind::Fuse)
        QSKIP("bindfs or FUSE is missing here, or mounting is not permitted");
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    CortexCore core;
    core.enableRecordRawEDF(raw);
    prepare(disk, free, core, channelCount, sampleRate);
    if (QTest::currentTestFailed())
        return;
    const QString edf = disk.filePath(QStringLiteral("ld.edf"));
    const QString bdf = disk.filePath(QStringLiteral("ld.raw.bdf"));
    if (!core.startRecord(QStringLiteral("ld"), true)) {
        qInfo().noquote() << "refused:" << core.lastRecordError();
        QVERIFY2(core.lastRecordError().startsWith(
                     QStringLiteral("the disk of the recording's folder is full (")),
            qPrintable(core.lastRecordError()));
        QVERIFY(!QFileInfo::exists(edf));
        QVERIFY(!QFileInfo::exists(bdf));
        QVERIFY(!RecordingMark::existsFor(disk.filePath(QStringLiteral("ld"))));
        return;
    }
    // Two seconds of data and as many annotations as the recording takes meanwhile, then the
    // stop (or the recording's own end, when the disk fills).
    const int blockSamples = int(sampleRate) / 10;
    QSet<QByteArray> accepted;
    for (int block = 0; block < 20 && core.isRecording(); ++block) {
        for (int i = 0; i < annotationsPerBlock; ++i) {
            const QString text = annotationText(block * annotationsPerBlock + i);
            if (core.addAnnotation(text, -1, -1) >= 0)
                accepted.insert(text.toUtf8());
        }
        core.addDataChannelWise(ramp(channelCount, blockSamples, block * blockSamples));
    }
    core.stopRecord();
    QTRY_VERIFY_WITH_TIMEOUT(core.recordFilesInProgress().isEmpty(), 20000);
    qInfo().noquote() << "started;" << accepted.size() << "annotations answered true;"
                      << core.lastRecordError();
    verifyKeptAfterRepair(disk, edf, accepted);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(accepted.isEmpty() || QFileInfo::exists(edf), qPrintable(core.lastRecordError()));
    // The raw file of a start that was taken holds its first record at least: its room was
    // held from the start too.
    if (raw)
        QVERIFY2(strictRecordsAndAnnotations(bdf).first >= 1, qPrintable(core.lastRecordError()));
}

// A FUSE folder over btrfs has no fallocate, and the zeros written for the journal's and the
// EDF file's room are copied anew by btrfs on every write: once it is full, the last
// annotations answered true before may find no room after all. Each one lost must be counted:
// the stop names as many lost as the repair then cannot put back.
void TestNearlyFullDisk::lossesWhereTheRoomIsNotHeldAreCounted()
{
    SmallDisk disk(SmallDisk::Kind::FuseOverBtrfs, 0);
    if (!disk.mounted())
        QSKIP("mounting a FUSE file system is not permitted here");
    CortexCore core;
    prepare(disk, 100 * 1024, core, channels, rate);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(core.startRecord(QStringLiteral("ld"), true), qPrintable(core.lastRecordError()));
    QSet<QByteArray> accepted;
    int fed = 0;
    for (int block = 0; block < 1000 && core.isRecording(); ++block) {
        for (int i = 0; i < annotationsPerBlock; ++i) {
            const QString text = annotationText(block * annotationsPerBlock + i);
            if (core.addAnnotation(text, -1, -1) >= 0)
                accepted.insert(text.toUtf8());
        }
        core.addDataChannelWise(ramp(channels, blockSamples, fed));
        fed += blockSamples;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!core.isRecording(), 20000);
    // What the files lack reaches the engine once it took back the files the close completed.
    const QString completed = QStringLiteral("RECORD FILES COMPLETED: ") + disk.filePath("ld");
    QTRY_VERIFY_WITH_TIMEOUT(GlobalConsole::currentText().contains(completed), 20000);
    const QString error = core.lastRecordError();
    qsizetype counted = 0;
    const QRegularExpression lost(
        QStringLiteral("ld\\.edf: (?:[^;]*, )?(\\d+) annotation\\(s\\) are lost"));
    for (auto it = lost.globalMatch(error); it.hasNext();)
        counted += it.next().captured(1).toLongLong();

    QVERIFY(disk.makeRoom());
    EDFRepair::repairFolder(disk.path(), repairNow());
    const QString edf = disk.filePath(QStringLiteral("ld.edf"));
    QSet<QByteArray> kept;
    for (const Kept &annotation : strictAnnotations(edf))
        kept.insert(annotation.text);
    qsizetype missing = 0;
    for (const QByteArray &text : accepted)
        missing += kept.contains(text) ? 0 : 1;
    QVERIFY2(missing == counted,
        qPrintable(QStringLiteral("%1 of %2 answered true are missing, %3 counted lost: %4")
                       .arg(missing)
                       .arg(accepted.size())
                       .arg(counted)
                       .arg(error)));
}

QTEST_GUILESS_MAIN(TestNearlyFullDisk)
#include "tst_nearlyfulldisk.moc"
