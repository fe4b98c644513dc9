// A recording against a disk that fills up or fails a write: the failure stops the recording
// once with the system's reason instead of going on silently, the files stay whole, and every
// annotation accepted reaches the EDF file or the recording's journal. Faults come through the
// recording's gate (a seam on its writer thread) and the disk's write seam (DiskWrite).

#include "recordingfaultfixtures.h"

#include "foundation/diskwrite.h"
#include "signal/edfreader.h"
#include "signal/edfrepair.h"
#include "signal/recordingjournal.h"
#include "signal/recordingmark.h"
#include "signal/textdatafile.h"
#include "tests/support/strictedf.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <algorithm>

using namespace cortexfixtures;
using namespace recordingfaults;

class TestRecordingFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void failedWriteStopsTheRecordingOnce_data();
    void failedWriteStopsTheRecordingOnce();
    void fullDiskLeavesTextFilesWhole_data();
    void fullDiskLeavesTextFilesWhole();
    void stopWhoseWritesFailKeepsTheMark_data();
    void stopWhoseWritesFailKeepsTheMark();
    void journalKeepsEveryAcceptedAnnotationWhenItsDiskFills_data();
    void journalKeepsEveryAcceptedAnnotationWhenItsDiskFills();
};

void TestRecordingFullDisk::failedWriteStopsTheRecordingOnce_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("EDF") << ".edf";
    QTest::newRow("text data") << ".tdf";
    QTest::newRow("log") << ".log";
    QTest::newRow("raw BDF") << ".raw.bdf";
    QTest::newRow("KVD") << ".kvd";
}

void TestRecordingFullDisk::failedWriteStopsTheRecordingOnce()
{
    // A full disk used to leave the recording running and stoprecord answering true with no
    // error; the text data file reported every block. The annotations accepted behind the write
    // that failed were then dropped (the EDF file kept none), and the failure was named twice
    // in the recording's error when its close found more.
    QFETCH(QString, file);
    ClockScope time; // the disk held below is no stalled disk
    FaultRig rig(file);
    rig.core.enableRecordTDF(true);
    rig.core.enableRecordRawEDF(true);
    rig.core.startSpectrumCalculation(1, 0.1f, 10); // KVD rows
    QSignalSpy changed(&rig.core, &CortexCore::isRecordingChanged);
    QVERIFY(rig.core.startRecord(QStringLiteral("disk"), true));
    rig.feed(20);
    rig.core.addLogItem(1, QStringLiteral("Step"));
    rig.disk.hold();
    rig.feed(1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rig.core.addAnnotation(QStringLiteral("queued %1").arg(i), 1000 + 100 * i, 50),
            1000 + 100 * i);
    rig.disk.fail(QStringLiteral("No space left on device"));
    rig.disk.release();
    // The full disk fails the file's sync at the close as well.
    const QString path = rig.path(QStringLiteral("disk") + file);
    DiskWrite::setWatch([path](DiskWrite::Operation operation, const QString &synced) {
        return operation == DiskWrite::Operation::Sync && synced == path ? ENOSPC : 0;
    });
    const auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            rig.feed(1);
            rig.core.addLogItem(1, QStringLiteral("Step"));
            return !rig.core.isRecording();
        }(),
        10000);
    const QString reason
        = QStringLiteral("the disk of the recording's folder is full (disk%1: No space left on "
                         "device)")
              .arg(file);
    QVERIFY2(rig.core.lastRecordError().startsWith(reason), qPrintable(rig.core.lastRecordError()));
    QTRY_COMPARE(changed.size(), 2); // started, then stopped once
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    rig.feed(20);
    QCOMPARE(changed.size(), 2);
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    // Each problem once.
    QTRY_COMPARE(rig.core.lastRecordError(),
        reason
            + QStringLiteral("; disk%1 could not be forced to disk: %2")
                  .arg(file, qt_error_string(ENOSPC)));
    // The log, when it is still writable, says why.
    if (file != QLatin1String(".log")) {
        QFile log(rig.path("disk.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count(("RecordError\t" + reason).toUtf8()), 1);
    }
    EDFReader reader(rig.path("disk.edf"));
    QVERIFY(reader.open());
    const QMap<qint64, QString> marks = reader.getAnnotations();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(marks.value(1000 + 100 * i), QStringLiteral("queued %1").arg(i));
}

void TestRecordingFullDisk::fullDiskLeavesTextFilesWhole_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("text data") << ".tdf";
    QTest::newRow("KVD") << ".kvd";
}

void TestRecordingFullDisk::fullDiskLeavesTextFilesWhole()
{
    // A full disk was reported as "full.tdf: Unknown error"; the text data file kept
    // "Samples;00000000" with its last line cut mid-number, and the KVD file ended mid-row. The
    // disk's room comes through the write seam, which fails with ENOSPC past it.
    QFETCH(QString, file);
    FaultRig rig(QStringLiteral(".none"));
    rig.core.enableRecordTDF(true);
    rig.core.enableRecordKVD(true);
    rig.core.startSpectrumCalculation(1, 0.1f, 10);
    QVERIFY(rig.core.startRecord(QStringLiteral("full"), true));
    const QString path = rig.path(QStringLiteral("full") + file);
    const qint64 opened = QFileInfo(path).size();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            rig.feed(1);
            rig.core.addLogItem(1, QStringLiteral("Step")); // hands the blocks over
            return QFileInfo(path).size() > opened;
        }(),
        20000);
    // Room for part of the next line only.
    const qint64 room = QFileInfo(path).size() + 37;
    const QString name = QStringLiteral("/full") + file;
    DiskWrite::setRoom([name, room](const QString &written) -> qint64 {
        return written.endsWith(name) ? room : -1;
    });
    auto unset = qScopeGuard([] { DiskWrite::setRoom({}); });
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            rig.feed(1);
            rig.core.addLogItem(1, QStringLiteral("Step"));
            return !rig.core.isRecording();
        }(),
        20000);
    QCOMPARE(rig.core.lastRecordError(),
        QStringLiteral("the disk of the recording's folder is full (full%1: No space left on "
                       "device)")
            .arg(file));
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.size() < room);
    if (file == QLatin1String(".tdf")) {
        QVERIFY(bytes.endsWith("\r\n"));
        const QList<QByteArray> lines = bytes.chopped(2).split('\n');
        const qint64 samples = lines.size() - 2;
        QVERIFY(samples > 0);
        QVERIFY2(
            lines.first().contains("Samples;" + QByteArray::number(samples).rightJustified(8, '0')),
            lines.first().constData());
        for (const QByteArray &line : lines.mid(2))
            QCOMPARE(line.count(';'), 1); // two channels, each line whole
        TextDataFile text(path);
        QVERIFY(text.openForRead());
        QCOMPARE(text.sampleCount(), int(samples));
    } else {
        QVERIFY(bytes.endsWith("\n"));
        const QList<QByteArray> rows = bytes.chopped(1).split('\n');
        QVERIFY(rows.size() > 1);
        for (const QByteArray &row : rows)
            QCOMPARE(row.count(';'), rows.first().count(';'));
    }
}

void TestRecordingFullDisk::stopWhoseWritesFailKeepsTheMark_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>(
        "which"); // the write of the stop that fails: first, middle, last, all
    for (const char *suffix : {".edf", ".raw.bdf", ".tdf"}) {
        for (const char *which : {"first", "middle", "last"})
            QTest::addRow("%s, %s write", suffix, which)
                << QString::fromLatin1(suffix) << QString::fromLatin1(which);
    }
    QTest::newRow(".log, every write") << ".log"
                                       << "all";
    QTest::newRow(".spectrum, every write") << ".spectrum"
                                            << "all";
    for (const char *suffix : {".edf", ".raw.bdf", ".tdf", ".kvd"})
        QTest::addRow("%s, every write", suffix) << QString::fromLatin1(suffix) << "all";
    for (const char *suffix : {".kvd", ".log"}) {
        for (const char *which : {"first", "middle"})
            QTest::addRow("%s, %s write", suffix, which)
                << QString::fromLatin1(suffix) << QString::fromLatin1(which);
    }
}

// A stop whose own last writes failed answered success: the EDF writer's close() result was
// dropped, the mark went, and the file held 250 of 750 samples with nobody told. And the
// annotations accepted behind a failed write of any file were dropped: the EDF file kept none of
// them and no error named them. The disk is held from before the first block until the stop has
// been asked for, so every write is the stop's, in the same order in every run (on the test's
// clock); a run without faults counts them first and gives the annotations the file must hold.
void TestRecordingFullDisk::stopWhoseWritesFailKeepsTheMark()
{
    QFETCH(QString, suffix);
    QFETCH(QString, which);
    const bool extras = suffix == u".spectrum" || suffix == u".kvd";
    const int marks = 6;
    ClockScope time;
    auto record = [&](FaultRig &rig, const QString &name, DiskWrite::Watch watch) {
        rig.core.enableRecordRawEDF(true);
        rig.core.enableRecordTDF(true);
        rig.core.enableRecordKVD(extras);
        rig.core.enableRecordSpectrum(extras);
        if (extras)
            rig.core.startSpectrumCalculation(1, 0.1f, 10);
        QVERIFY(rig.core.startRecord(name, true));
        rig.disk.hold();
        const auto release = qScopeGuard([&] { rig.disk.release(); });
        rig.feed(15);
        DiskWrite::setWatch(std::move(watch));
        const auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
        // Accepted behind the blocks, so behind the failed write.
        for (int i = 0; i < marks; ++i)
            QCOMPARE(rig.core.addAnnotation(QStringLiteral("mark %1").arg(i), 100 + 200 * i, 50),
                100 + 200 * i);
        rig.core.setRecordingWaitMs(ShortWaitMs);
        QVERIFY(!rig.core.stopRecord().isEmpty());
        rig.disk.release();
        QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    };
    std::atomic<int> writes {0};
    FaultRig reference {QString()}; // its gate holds every file
    const QString counted = reference.path(QStringLiteral("count") + suffix);
    record(reference, QStringLiteral("count"),
        [&](DiskWrite::Operation operation, const QString &written) {
            writes += operation == DiskWrite::Operation::Write && written == counted;
            return 0;
        });
    QCOMPARE(reference.core.lastRecordError(), QString());
    const int total = writes.exchange(0);
    QVERIFY2(total >= 3 || which == u"all", qPrintable(QString::number(total)));
    const QList<Kept> accepted = strictAnnotations(reference.path("count.edf"));
    QCOMPARE(accepted.size(), marks);
    const int failing = which == u"first" ? 1 : which == u"middle" ? total / 2 + 1 : total;

    FaultRig rig {QString()};
    const QString path = rig.path(QStringLiteral("fail") + suffix);
    record(
        rig, QStringLiteral("fail"), [&](DiskWrite::Operation operation, const QString &written) {
            if (operation != DiskWrite::Operation::Write || written != path)
                return 0;
            return ++writes == failing || which == u"all" ? ENOSPC : 0;
        });
    const QString name = QStringLiteral("fail") + suffix;
    QTRY_VERIFY(rig.core.lastRecordError().contains(name + QStringLiteral(": ")));
    const QString error = rig.core.lastRecordError();
    QFile log(rig.path("fail.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    const QList<QByteArray> lines = text.split('\n');
    if (suffix != u".log")
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                     [&](const QByteArray &line) {
                         return line.contains("\tRecordError\t")
                             && line.contains(name.toUtf8() + ": ");
                     }),
            text.constData());
    const QString mark = RecordingMark::pathFor(rig.path("fail"));
    QVERIFY(QFileInfo::exists(mark));
    // Every accepted annotation is in the EDF file, or the stop names how many it lacks: only
    // the EDF file's own failure may cost it any.
    const QString edf = rig.path("fail.edf");
    const QList<Kept> kept = strictAnnotations(edf);
    if (kept != accepted) {
        QVERIFY2(suffix == u".edf", qPrintable(describe(kept)));
        const QString said = QFileInfo::exists(edf)
            ? QStringLiteral(
                "fail.edf: %1 annotation(s) wait in the recording's journal fail.recording~")
            : QStringLiteral("fail.edf: %1 annotation(s) are lost");
        const QString lacking = said.arg(marks - kept.size());
        QVERIFY2(error.contains(lacking), qPrintable(error));
        QVERIFY2(text.contains("\tRecordError\t"), text.constData());
        QVERIFY2(text.contains(lacking.toUtf8()), text.constData());
    }

    // The next start looks at the recording: its files read back, the annotations only its log
    // kept are in the EDF file, and the mark goes.
    EDFRepair::repairFolder(rig.dir.path(), repairNow());
    QVERIFY(!QFileInfo::exists(mark));
    for (const char *data : {"fail.edf", "fail.raw.bdf"}) {
        if (QFileInfo::exists(rig.path(data)))
            QVERIFY2(strictRecordsAndAnnotations(rig.path(data)).first >= 1, data);
    }
    if (QFileInfo::exists(edf)) {
        const QList<Kept> restored = strictAnnotations(edf);
        QVERIFY2(restored == accepted,
            qPrintable(QStringLiteral("accepted:\n%1restored:\n%2")
                           .arg(describe(accepted), describe(restored))));
    }
}

void TestRecordingFullDisk::journalKeepsEveryAcceptedAnnotationWhenItsDiskFills_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("stopped") << false;
    QTest::newRow("killed") << true;
}

// The journal's disk filled before the other files' did, and the line of an annotation already
// answered true was lost with it: after a stop whose EDF copy could not take the annotations
// either, or after a kill, the repair missed it. Room for the journal is now reserved ahead of
// its lines, and the recording ends while that room still takes every line promised. The disk
// of the mark and of the EDF file's annotation copy fills (the room seam); the rest has room.
void TestRecordingFullDisk::journalKeepsEveryAcceptedAnnotationWhenItsDiskFills()
{
    QFETCH(bool, killed);
    FaultRig rig(QStringLiteral(".none"));
    const QString mark = RecordingMark::pathFor(rig.path("fills"));
    DiskWrite::setRoom([mark](const QString &path) -> qint64 {
        if (path == mark)
            return 24 * 1024;
        return path.endsWith(QLatin1String(".edf.annotations")) ? 0 : -1;
    });
    const auto unset = qScopeGuard([] { DiskWrite::setRoom({}); });
    QVERIFY(rig.core.startRecord(QStringLiteral("fills"), true));
    // Two seconds of data, then only annotations: every one beyond the room of those records
    // waits for the close's copy, whatever the pace of the writer thread.
    rig.feed(20);
    QSet<QByteArray> accepted;
    // Refused only while the writer has not yet grown the room, until the room cannot grow.
    const QDeadlineTimer deadline(60000);
    for (int i = 0; rig.core.isRecording() && !deadline.hasExpired(); ++i) {
        const QString text = QStringLiteral("n%1-").arg(i, 5, 10, QLatin1Char('0'))
            + QString(30, QLatin1Char('x'));
        if (rig.core.addAnnotation(text, -1, -1) >= 0)
            accepted.insert(text.toUtf8());
    }
    QVERIFY(!rig.core.isRecording());
    QVERIFY2(accepted.size() > 100, qPrintable(QString::number(accepted.size())));
    QVERIFY2(rig.core.lastRecordError().contains(QStringLiteral("fills.recording~")),
        qPrintable(rig.core.lastRecordError()));

    QTemporaryDir copy; // where a kill's files are taken
    QVERIFY(copy.isValid());
    const QString folder = killed ? copy.path() : rig.dir.path();
    if (killed) {
        // Killed once the writer has taken every annotation answered true: the journal holds
        // them all, whatever the close has done by then.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto journal = RecordingJournal::read(mark);
                return journal && journal->size() == accepted.size();
            }(),
            20000);
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = true;
        bool holding = false;
        DiskWrite::setWatch([&](DiskWrite::Operation, const QString &) {
            std::unique_lock<std::mutex> lock(mutex);
            holding = hold;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
            return 0;
        });
        const auto release = qScopeGuard([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                hold = false;
            }
            changed.notify_all();
            DiskWrite::setWatch({});
        });
        QTRY_VERIFY([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return holding;
        }() || rig.core.recordFilesInProgress().isEmpty());
        copyFiles(folderBytes(rig.dir.path()), copy.path());
    } else {
        // The files the failure ended complete in the background, and add what they lack.
        QTRY_VERIFY_WITH_TIMEOUT(rig.core.lastRecordError().contains(QStringLiteral(
                                     "wait in the recording's journal fills.recording~")),
            20000);
        const QString error = rig.core.lastRecordError();
        QVERIFY2(!error.contains(QStringLiteral("lost")), qPrintable(error));
    }
    // The program starts again with room.
    DiskWrite::setRoom({});
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    const QList<QString> repaired = EDFRepair::repairFolder(folder, repairNow());
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(folder + QStringLiteral("/fills"))));
    QMap<QByteArray, int> kept;
    for (const Kept &annotation : strictAnnotations(folder + QStringLiteral("/fills.edf")))
        ++kept[annotation.text];
    for (const QByteArray &text : std::as_const(accepted))
        QVERIFY2(kept.value(text) == 1, text.constData());
    QCOMPARE(kept.size(), accepted.size());
    if (!killed)
        QVERIFY2(repaired.join(' ').contains(QStringLiteral("from the recording's journal")),
            qPrintable(repaired.join('\n')));
}

QTEST_MAIN(TestRecordingFullDisk)
#include "tst_recordingfulldisk.moc"
