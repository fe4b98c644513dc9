// The mark a recording leaves while it writes its files, and the repair after a kill: the mark
// reaches the disk before the first file and goes only after every file did, and the start-up
// repair puts back exactly the annotations the recording accepted. Faults come through the
// recording's gate (a seam on its writer thread) and the disk's write seam (DiskWrite).

#include "recordingfaultfixtures.h"

#include "foundation/diskwrite.h"
#include "signal/edfannotationfile.h"
#include "signal/edfrepair.h"
#include "signal/recordingmark.h"
#include "tests/support/strictedf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <mutex>

using namespace cortexfixtures;
using namespace recordingfaults;

namespace {

// What a client does in the middle of a recording: a log item of any type and text through
// addLogItem, or (without a type) an annotation through addAnnotation.
struct ClientStep
{
    QString type; // empty: an annotation
    QString text;
};
using ClientSteps = QList<ClientStep>;

ClientStep logItem(const QString &type, const QString &value)
{
    return {type, value};
}

// Stands for the recording's own start stamp, read from its log.
const QString ownStamp = QStringLiteral("<the recording's start stamp>");

// Leaves in folder the files of a recording of name as a kill leaves them (copied while its
// writer waits in the disk gate, the mark held by no process), with annotations that wait for
// later records; *stopped gets the annotations that the same recording's stop gave its EDF.
void leaveKilledRecording(const QString &name, const QString &folder, QList<Kept> *stopped)
{
    FaultRig rig;
    QVERIFY(rig.core.startRecord(name, true));
    rig.feed(20);
    for (int i = 0; i < 30; ++i)
        QVERIFY(rig.core.addAnnotation(QStringLiteral("k%1").arg(i), 100 * i, i % 3) >= 0);
    rig.feed(5);
    QVERIFY(rig.core.addAnnotation(QStringLiteral("last"), -1, -1) >= 0);
    QTRY_VERIFY(fileBytes(rig.path(name + ".log")).contains("\tAnnotation\tlast\r\n"));
    rig.disk.hold();
    rig.feed(16);
    QTRY_VERIFY(rig.disk.hung());
    copyFiles(folderBytes(rig.dir.path()), folder);
    rig.disk.release();
    QVERIFY(!rig.core.stopRecord().isEmpty());
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QCOMPARE(rig.core.lastRecordError(), QString());
    *stopped = strictAnnotations(rig.path(name + ".edf"));
    QCOMPARE(stopped->size(), 31);
}

} // namespace

Q_DECLARE_METATYPE(ClientSteps)

class TestRecordingMarks : public QObject
{
    Q_OBJECT

private slots:
    void recordingIsMarkedUntilItsFilesClose();
    void markReachesTheDiskBeforeTheFirstFile();
    void filesReachTheDiskBeforeTheMarkGoes_data();
    void filesReachTheDiskBeforeTheMarkGoes();
    void annotationsComeBackExactlyAfterAKill_data();
    void annotationsComeBackExactlyAfterAKill();
    void annotationsComeBackInPlaceAfterAFailedCopy();
    void clientLogItemsNeverChangeWhatTheRepairPutsBack_data();
    void clientLogItemsNeverChangeWhatTheRepairPutsBack();
    void startOfAnUnfinishedNameChangesNothing_data();
    void startOfAnUnfinishedNameChangesNothing();
};

// The start-up repair mended every EDF file of the data folder, whoever wrote it: a recording
// now marks its files while it writes them, and only a mark left behind asks for a repair.
void TestRecordingMarks::recordingIsMarkedUntilItsFilesClose()
{
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("marked"), true));
    const QString mark = RecordingMark::pathFor(rig.path("marked"));
    QVERIFY(QFileInfo::exists(mark));
    rig.feed(25);
    // A scan while the recording runs leaves it alone, however its files look.
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    QCOMPARE(EDFRepair::repairFolder(rig.dir.path(), options), QList<QString>());
    QVERIFY(QFileInfo::exists(mark));
    // A hung disk holds the close: the mark stays until the files are complete.
    rig.disk.hold();
    rig.feed(5);
    rig.core.setRecordingWaitMs(ShortWaitMs);
    const QList<QString> paths = rig.core.stopRecord();
    QVERIFY(paths.contains(rig.path("marked.edf")));
    QTRY_VERIFY(rig.disk.hung());
    QVERIFY(QFileInfo::exists(mark));
    rig.disk.release();
    QTRY_VERIFY(!QFileInfo::exists(mark));
    QCOMPARE(EDFRepair::repairFolder(rig.dir.path(), options), QList<QString>());
    QCOMPARE(edfSamples(rig.path("marked.edf")), qint64(750));
}

// The mark was never forced to disk: after a power cut the recording's files were there and
// its mark empty or gone, and nothing repaired them. The mark and its folder entry are now on
// the disk before the first file of the recording is made.
void TestRecordingMarks::markReachesTheDiskBeforeTheFirstFile()
{
    FaultRig rig;
    std::mutex mutex;
    QList<QString> steps; // guarded by mutex
    RecordingMark::setSynced([&](const QString &path) {
        std::lock_guard<std::mutex> lock(mutex);
        steps.append(QStringLiteral("synced ") + path);
    });
    const auto unset = qScopeGuard([] { RecordingMark::setSynced(nullptr); });
    rig.core.setRecordingGate([&](const QString &path) {
        std::lock_guard<std::mutex> lock(mutex);
        steps.append(QStringLiteral("file ") + path);
        return QString();
    });
    QVERIFY(rig.core.startRecord(QStringLiteral("durable"), true));
    rig.feed(10);
    QVERIFY(!rig.core.stopRecord().isEmpty());
    std::lock_guard<std::mutex> lock(mutex);
    const qsizetype firstFile = steps.indexOf(QStringLiteral("file ") + rig.path("durable.edf"));
    QVERIFY2(firstFile > 0, qPrintable(steps.join(QLatin1Char('\n'))));
    const QList<QString> before = steps.mid(0, firstFile);
    QVERIFY2(
        before.contains(QStringLiteral("synced ") + RecordingMark::pathFor(rig.path("durable"))),
        qPrintable(steps.join(QLatin1Char('\n'))));
    QVERIFY2(
        before.contains(QStringLiteral("synced ") + QFileInfo(rig.dir.path()).absoluteFilePath()),
        qPrintable(steps.join(QLatin1Char('\n'))));
}

void TestRecordingMarks::filesReachTheDiskBeforeTheMarkGoes_data()
{
    QTest::addColumn<QString>("failedSync"); // the file whose fsync fails; empty: none
    QTest::newRow("every sync done") << QString();
    QTest::newRow("EDF file not forced to disk") << ".edf";
    QTest::newRow("log not forced to disk") << ".log";
}

// A stop closed the files and removed the mark with no fsync between: a power cut in the
// seconds after could leave a recording without its last records or its header's count, and
// with no mark the start-up repair never looked at it. The disk's operations are recorded
// through the write seam, so the order is checked without any timing.
void TestRecordingMarks::filesReachTheDiskBeforeTheMarkGoes()
{
    QFETCH(QString, failedSync);
    FaultRig rig(QStringLiteral(".none"));
    rig.core.enableRecordRawEDF(true);
    rig.core.enableRecordTDF(true);
    rig.core.enableRecordKVD(true);
    rig.core.enableRecordSpectrum(true);
    rig.core.startSpectrumCalculation(1, 0.1f, 10);
    QVERIFY(rig.core.startRecord(QStringLiteral("synced"), true));
    rig.feed(25);
    std::mutex mutex;
    QList<QPair<DiskWrite::Operation, QString>> steps; // guarded by mutex
    const QString failing = failedSync.isEmpty() ? QString() : rig.path("synced" + failedSync);
    DiskWrite::setWatch([&](DiskWrite::Operation operation, const QString &path) {
        std::lock_guard<std::mutex> lock(mutex);
        steps.append({operation, path});
        return operation == DiskWrite::Operation::Sync && path == failing ? EIO : 0;
    });
    const auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    const QList<QString> paths = rig.core.stopRecord();
    DiskWrite::setWatch({});

    const QString mark = RecordingMark::pathFor(rig.path("synced"));
    QList<QString> files = paths;
    files.append(rig.path("synced.tdf"));
    QVERIFY2(files.size() == 6, qPrintable(files.join(' '))); // EDF, BDF, spectrum, log, KVD, text
    files.append(QFileInfo(rig.dir.path()).absoluteFilePath()); // and their folder
    auto indexOf = [&](DiskWrite::Operation operation, const QString &path) {
        return steps.indexOf(qMakePair(operation, path));
    };
    auto lastIndexOf = [&](DiskWrite::Operation operation, const QString &path) {
        return steps.lastIndexOf(qMakePair(operation, path));
    };
    QString order;
    for (const auto &[operation, path] : std::as_const(steps))
        order += QString::number(int(operation)) + QLatin1Char(' ') + path + QLatin1Char('\n');
    const qsizetype removed = indexOf(DiskWrite::Operation::Remove, mark);
    if (failedSync.isEmpty()) {
        QVERIFY2(removed >= 0, qPrintable(order));
        for (const QString &path : std::as_const(files)) {
            const qsizetype synced = lastIndexOf(DiskWrite::Operation::Sync, path);
            QVERIFY2(synced >= 0 && synced < removed, qPrintable(path + "\n" + order));
            QVERIFY2(lastIndexOf(DiskWrite::Operation::Write, path) < synced,
                qPrintable(path + "\n" + order));
        }
        QCOMPARE(rig.core.lastRecordError(), QString());
        QVERIFY(!QFileInfo::exists(mark));
    } else {
        // A file that may not be on the disk keeps its mark, and the stop says so, also in the
        // log (its line used to be written before the syncs).
        QCOMPARE(removed, -1);
        QVERIFY(QFileInfo::exists(mark));
        const QString said = QStringLiteral("synced%1 could not be forced to disk: %2")
                                 .arg(failedSync, qt_error_string(EIO));
        QCOMPARE(rig.core.lastRecordError(), said);
        QFile log(rig.path("synced.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        QVERIFY2(lines.contains(("\tRecordError\t" + said + "\r\n").toUtf8()), lines.constData());
    }
}

void TestRecordingMarks::annotationsComeBackExactlyAfterAKill_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("blink");
    QTest::newRow("LF") << QStringLiteral("two\nlines");
    QTest::newRow("CR") << QStringLiteral("two\rlines");
    QTest::newRow("CRLF") << QStringLiteral("two\r\nlines\r\n");
    QTest::newRow("tab") << QStringLiteral("a\tb");
    QTest::newRow("backslashes") << QStringLiteral("C:\\n\\\\x\\");
    QTest::newRow("a whole log line")
        << QStringLiteral("x\r\n1700000000000\tAnnotation\tmade up\r\n");
    QTest::newRow("a recording's start")
        << QStringLiteral("x\r\n1700000000000\tDate\t2023-11-14T22:13:20.000\r\n"
                          "1700000000000\tTimestamp\t1700000000000\r\n");
    QTest::newRow("Cyrillic") << QStringLiteral("Моргание глаз");
    QTest::newRow("blanks") << QStringLiteral("   ");
}

// A line break in an annotation's text broke the log: after a kill the repair added annotations
// (a made-up log line in a text), dropped them all (a recording start's lines in a text), and
// put every one back at the time its line was written, without its duration. The kill is
// stood for by taking every annotation out of the closed file and leaving the mark.
void TestRecordingMarks::annotationsComeBackExactlyAfterAKill()
{
    QFETCH(QString, text);
    FaultRig rig(QStringLiteral(".none"));
    QVERIFY(rig.core.startRecord(QStringLiteral("kill"), true));
    rig.feed(20);
    QCOMPARE(rig.core.addAnnotation(text, -1, -1), 2000);
    QCOMPARE(rig.core.addAnnotation(text, 500, 250), 500); // in the past, with a duration
    rig.feed(20);
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after"), 1234, -1), 1234);
    QCOMPARE(rig.core.addAnnotation(text, -1, 1500), 4000);
    rig.feed(5);
    QVERIFY(!rig.core.stopRecord().isEmpty());
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QCOMPARE(rig.core.lastRecordError(), QString());

    const QString edf = rig.path("kill.edf");
    const QList<Kept> accepted = strictAnnotations(edf);
    QCOMPARE(accepted.size(), 4);
    QString error;
    QVERIFY2(EDFAnnotationFile::rewrite(edf, {}, &error), qPrintable(error));
    QCOMPARE(strictAnnotations(edf).size(), 0);
    {
        // Its lock goes with it, as with a killed process; the mark stays.
        RecordingMark killed;
        QVERIFY(killed.create(rig.path("kill"), &error));
    }

    EDFRepair::repairFolder(rig.dir.path(), repairNow());
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(rig.path("kill"))));
    const QList<Kept> restored = strictAnnotations(edf);
    QVERIFY2(restored == accepted,
        qPrintable(QStringLiteral("accepted:\n%1restored:\n%2")
                       .arg(describe(accepted), describe(restored))));
}

// Annotations put back after a failed close-time copy landed 8.5 to 10.6 s late, at the time
// their log lines were written, and without their durations.
void TestRecordingMarks::annotationsComeBackInPlaceAfterAFailedCopy()
{
    FaultRig rig(QStringLiteral(".none"));
    QVERIFY(rig.core.startRecord(QStringLiteral("copy"), true));
    rig.feed(30);
    // More than the records have room for, each 0 to 2 s into the recording and lasting.
    for (int i = 0; i < 40; ++i)
        QCOMPARE(rig.core.addAnnotation(QStringLiteral("mark %1").arg(i), i * 50, 10 + i), i * 50);
    DiskWrite::setWatch([](DiskWrite::Operation operation, const QString &path) {
        return operation == DiskWrite::Operation::Write && path.endsWith(".edf.annotations")
            ? ENOSPC
            : 0;
    });
    const auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    QVERIFY(!rig.core.stopRecord().isEmpty());
    DiskWrite::setWatch({});
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QVERIFY(rig.core.lastRecordError().contains(
        QStringLiteral("wait in the recording's journal copy.recording~")));
    const QString edf = rig.path("copy.edf");
    QVERIFY(strictAnnotations(edf).size() < 40);

    EDFRepair::repairFolder(rig.dir.path(), repairNow());
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(rig.path("copy"))));
    const QList<Kept> restored = strictAnnotations(edf);
    QCOMPARE(restored.size(), 40);
    for (const Kept &annotation : restored) {
        const int i = QByteArray(annotation.text).mid(5).toInt();
        // Within one sample period (4 ms at 250 Hz) of what the writer took; here exactly.
        QVERIFY2(
            std::llabs(annotation.onset - i * 50 * 10000LL) < 40000, annotation.text.constData());
        QCOMPARE(annotation.duration.toDouble(), (10 + i) / 1000.0);
    }
}

void TestRecordingMarks::clientLogItemsNeverChangeWhatTheRepairPutsBack_data()
{
    QTest::addColumn<ClientSteps>("steps"); // taken before and again after a burst of annotations
    const QString annotation = QStringLiteral("Annotation");
    const QString position = QStringLiteral("AnnotationPosition");
    QTest::newRow("Date and the recording's own Timestamp")
        << ClientSteps {logItem("Date", "x"), logItem("Timestamp", ownStamp)};
    QTest::newRow("Date and another Timestamp")
        << ClientSteps {logItem("Date", "x"), logItem("Timestamp", "1700000000000")};
    QTest::newRow("Annotation with a new text") << ClientSteps {logItem(annotation, "ghost1")};
    QTest::newRow("Annotation with an accepted annotation's text")
        << ClientSteps {logItem(annotation, "a03")};
    QTest::newRow("Annotation and a position past 2^63 / 10,000")
        << ClientSteps {logItem(annotation, "ghost2"), logItem(position, "922337203685478 5")};
    QTest::newRow("Annotation and a position in range")
        << ClientSteps {logItem(annotation, "ghost3"), logItem(position, "1000000000 5")};
    QTest::newRow("AnnotationPosition alone") << ClientSteps {logItem(position, "1500 250")};
    QTest::newRow("an annotation with an empty text") << ClientSteps {{QString(), QString()}};
}

// The start-up repair read the recording's log, into which any client writes lines of any type
// and text (addlogitem): a client's "Date" and "Timestamp" hid the annotations after them, its
// "Annotation" lines came back as annotations nobody sent (one with a position past 2^63 / 10,000
// overflowed and broke the file), and an empty annotation text was left out. A kill is stood for
// by copying the recording's files, mark included, while its writer thread waits in the disk
// gate behind every call; the same recording's stop then gives what the repair must leave.
void TestRecordingMarks::clientLogItemsNeverChangeWhatTheRepairPutsBack()
{
    QFETCH(ClientSteps, steps);
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("kill"), true));
    const QByteArray firstLines = fileBytes(rig.path("kill.log"));
    const qsizetype stampAt = firstLines.indexOf("\tTimestamp\t") + 11;
    const QString stamp
        = QString::fromLatin1(firstLines.mid(stampAt, firstLines.indexOf('\r', stampAt) - stampAt));
    auto takeSteps = [&] {
        for (const ClientStep &step : std::as_const(steps)) {
            if (step.type.isEmpty())
                QVERIFY(rig.core.addAnnotation(step.text, -1, -1) >= 0);
            else
                QVERIFY(rig.core.addLogItem(step.text == ownStamp ? stamp : step.text, step.type));
        }
    };
    rig.feed(20);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(rig.core.addAnnotation(
                     QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0')), 300 * i, 100),
            300 * i);
    takeSteps();
    // More than the records written have room for: most wait in the writer for later records.
    for (int i = 0; i < 40; ++i)
        QVERIFY(rig.core.addAnnotation(QStringLiteral("b%1").arg(i), -1, -1) >= 0);
    rig.feed(10);
    takeSteps();
    QVERIFY(rig.core.addAnnotation(QStringLiteral("last"), -1, 20) >= 0);
    // Once the writer thread has written the last call's lines it waits in the gate with the
    // next blocks: the files are then as a kill at that moment leaves them.
    QTRY_VERIFY(fileBytes(rig.path("kill.log")).contains("\tAnnotation\tlast\r\n"));
    rig.disk.hold();
    rig.feed(16);
    QTRY_VERIFY(rig.disk.hung());
    QTemporaryDir killed;
    QVERIFY(killed.isValid());
    const QMap<QString, QByteArray> files = folderBytes(rig.dir.path());
    QVERIFY2(files.contains(QStringLiteral("kill.recording~")), qPrintable(files.keys().join(' ')));
    copyFiles(files, killed.path());
    rig.disk.release();
    QVERIFY(!rig.core.stopRecord().isEmpty());
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QCOMPARE(rig.core.lastRecordError(), QString());
    const QList<Kept> stopped = strictAnnotations(rig.path("kill.edf"));
    QCOMPARE(stopped.size(), 6 + 40 + 1 + (steps.first().type.isEmpty() ? 2 : 0));

    EDFRepair::repairFolder(killed.path(), repairNow());
    const QString killedEdf = QDir(killed.path()).filePath(QStringLiteral("kill.edf"));
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(killed.path() + QStringLiteral("/kill"))));
    QVERIFY(strictRecordsAndAnnotations(killedEdf).first >= 3);
    const QList<Kept> repaired = strictAnnotations(killedEdf);
    QVERIFY2(repaired == stopped,
        qPrintable(
            QStringLiteral("stop:\n%1repair:\n%2").arg(describe(stopped), describe(repaired))));
}

void TestRecordingMarks::startOfAnUnfinishedNameChangesNothing_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("a mark nobody holds, waiting for the next start") << "nobody";
    QTest::newRow("the start-up repair") << "repair";
    QTest::newRow("another recording") << "recording";
}

// A start of a name whose mark was there opened the mark with O_TRUNC before it took its lock
// and removed it when the lock failed: the journal of the recording under repair, or of the
// recording another program wrote, was gone (the repair then read the log, with a client's
// items in it), and a mark nobody held was taken over, its recording replaced by the new one.
void TestRecordingMarks::startOfAnUnfinishedNameChangesNothing()
{
    QFETCH(QString, holder);
    // The recording's files stand still below while another start is tried, which took longer
    // than the 3 s that mark a stalled disk on a loaded machine: the annotation after them was
    // refused. The clock stands still.
    ClockScope time;
    FaultRig other; // the engine whose start is refused
    auto refusedStart = [&](const QString &folder, const QString &name) {
        const QMap<QString, QByteArray> before = folderBytes(folder);
        QVERIFY(before.contains(name + ".recording~"));
        other.core.setDataFolder(folder + QLatin1Char('/'));
        QVERIFY(!other.core.startRecord(name, true));
        QVERIFY(!other.core.isRecording());
        QVERIFY2(other.core.lastRecordError().contains(QStringLiteral("is unfinished")),
            qPrintable(other.core.lastRecordError()));
        QTRY_VERIFY(other.core.recordFilesInProgress().isEmpty());
        QCOMPARE(folderBytes(folder), before);
    };

    if (holder == QLatin1String("recording")) {
        FaultRig rig;
        QVERIFY(rig.core.startRecord(QStringLiteral("live"), true));
        rig.feed(20);
        for (int i = 0; i < 10; ++i)
            QVERIFY(rig.core.addAnnotation(QStringLiteral("a%1").arg(i), 100 * i, -1) >= 0);
        QTRY_VERIFY(fileBytes(rig.path("live.log")).contains("\tAnnotation\ta9\r\n"));
        rig.disk.hold(); // the recording's files stand still while the other start is tried
        rig.feed(16);
        QTRY_VERIFY(rig.disk.hung());
        refusedStart(rig.dir.path(), QStringLiteral("live"));
        rig.disk.release();
        QVERIFY(rig.core.isRecording());
        QVERIFY(rig.core.addAnnotation(QStringLiteral("after"), -1, -1) >= 0);
        rig.feed(10);
        QVERIFY(!rig.core.stopRecord().isEmpty());
        QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
        QCOMPARE(rig.core.lastRecordError(), QString());
        QCOMPARE(strictAnnotations(rig.path("live.edf")).size(), 11);
        QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(rig.path("live"))));
        return;
    }

    QTemporaryDir killed;
    QVERIFY(killed.isValid());
    QList<Kept> stopped;
    leaveKilledRecording(QStringLiteral("unf"), killed.path(), &stopped);
    if (QTest::currentTestFailed())
        return;
    EDFRepair::Options options = repairNow();
    if (holder == QLatin1String("nobody"))
        refusedStart(killed.path(), QStringLiteral("unf"));
    else
        options.whileSettling = [&] { refusedStart(killed.path(), QStringLiteral("unf")); };
    EDFRepair::repairFolder(killed.path(), options);
    const QString edf = QDir(killed.path()).filePath(QStringLiteral("unf.edf"));
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(killed.path() + QStringLiteral("/unf"))));
    const QList<Kept> repaired = strictAnnotations(edf);
    QVERIFY2(repaired == stopped,
        qPrintable(
            QStringLiteral("stop:\n%1repair:\n%2").arg(describe(stopped), describe(repaired))));
    // The name is free again once the repair is done.
    other.core.setDataFolder(killed.path() + QLatin1Char('/'));
    QVERIFY(other.core.startRecord(QStringLiteral("unf"), true));
    QVERIFY(!other.core.stopRecord().isEmpty());
}

QTEST_MAIN(TestRecordingMarks)
#include "tst_recordingmarks.moc"
