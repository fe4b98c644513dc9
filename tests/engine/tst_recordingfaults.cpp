// A recording against a disk that hangs, fills up or refuses a file: nobody waits on the disk
// (not the pipeline, not a caller, not the engine lock), a failure stops the recording with the
// system's reason instead of going on silently, and what was accepted reaches the files.
// Faults come through the recording's gate (a seam on its writer thread) or a FIFO, whose open
// blocks until a reader appears.

#include "cortexcorefixtures.h"

#include "engine/cortexcore.h"
#include "engine/recordingsession.h"
#include "foundation/diskwrite.h"
#include "foundation/manualclock.h"
#include "signal/edfannotationfile.h"
#include "signal/edfreader.h"
#include "signal/edfrepair.h"
#include "signal/recordingjournal.h"
#include "signal/recordingmark.h"
#include "signal/textdatafile.h"
#include "tests/support/strictedf.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include <algorithm>
#include <edflib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cortexfixtures;

namespace {

// A disk that hangs on demand: operations on files whose name ends with the suffix wait while
// the gate is held; fail() makes them fail with a reason instead.
class DiskGate
{
public:
    explicit DiskGate(QString suffix)
        : m_suffix(std::move(suffix))
    { }
    ~DiskGate() { release(); }

    RecordingFiles::Gate gate()
    {
        return [this](const QString &path) -> QString {
            if (!path.endsWith(m_suffix))
                return {};
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_held)
                ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
            return m_reason;
        };
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    void fail(const QString &reason)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reason = reason;
    }
    // True once a writer thread waits in the gate.
    bool hung()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting > 0;
    }

private:
    QString m_suffix;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
    QString m_reason;
};

// The engine's wait for the disk: long enough for a loaded machine to open a few files, and the
// short one set where a test expects the wait to run out.
constexpr int AmpleWaitMs = 10000;
constexpr int ShortWaitMs = 300;

// An engine of 2 channels at 250 Hz recording into a temporary data folder through a gate.
struct FaultRig
{
    explicit FaultRig(const QString &suffix = QStringLiteral(".edf"))
        : disk(suffix)
    {
        core.setDataFolder(dir.path() + QLatin1Char('/'));
        core.setFilters(0, 0, 0, 0);
        core.setRecordingWaitMs(AmpleWaitMs);
        core.setRecordingGate(disk.gate());
        setUp(core, 2, 250);
    }
    // Blocks of 25 samples (0.1 s).
    void feed(int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            core.addDataChannelWise(ramp(2, 25, fed));
            fed += 25;
        }
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    DiskGate disk;
    CortexCore core;
    int fed = 0;
};

// A clock the test moves by hand, installed for the process while it lives (before the rig:
// the engine and the recording's writer thread read it).
struct ClockScope
{
    ClockScope() { Clock::setCurrent(clock); }
    ~ClockScope() { Clock::setCurrent(nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

qint64 edfSamples(const QString &path)
{
    EDFReader reader(path);
    if (!reader.open())
        return -1;
    return qint64(reader.lengthSamples());
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of a folder with its bytes.
QMap<QString, QByteArray> folderBytes(const QString &folder)
{
    QMap<QString, QByteArray> bytes;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(QDir(folder).filePath(name));
        bytes.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return bytes;
}

// A repair at once, without waiting for the files to settle.
EDFRepair::Options repairNow()
{
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    return options;
}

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

QString describe(const QList<Kept> &annotations)
{
    QString text;
    for (const Kept &a : annotations)
        text += QStringLiteral("%1 [%2] %3\n")
                    .arg(a.onset)
                    .arg(QString::fromLatin1(a.duration), QString::fromUtf8(a.text));
    return text;
}

// Writes files (name and bytes) into the folder to (made when missing).
void copyFiles(const QMap<QString, QByteArray> &files, const QString &to)
{
    QVERIFY(QDir().mkpath(to));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile copy(QDir(to).filePath(it.key()));
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(it.value()) == it.value().size());
    }
}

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

class TestRecordingFaults : public QObject
{
    Q_OBJECT

private slots:
    void stopAnswersWhileTheDiskHangs();
    void fullQueueStopsTheRecordingAndKeepsWhatItTook();
    void durationCountsWhatTheWriterTook();
    void startAnswersFalseWhenAFileCannotBeMade_data();
    void startAnswersFalseWhenAFileCannotBeMade();
    void hungOpenIsLeftBehind();
    void failedStartChangesNoFileOfItsName_data();
    void failedStartChangesNoFileOfItsName();
    void failedWriteStopsTheRecordingOnce_data();
    void failedWriteStopsTheRecordingOnce();
    void refusedPathLeavesTheRunningRecording();
    void samplePositionPastTwentyFourDays();
    void recordingIsMarkedUntilItsFilesClose();
    void markReachesTheDiskBeforeTheFirstFile();
    void annotationFloodIsStoredWithoutRecordsOfItsOwn_data();
    void annotationFloodIsStoredWithoutRecordsOfItsOwn();
    void stalledDiskShowsAndRefusesAnnotations();
    void annotationsWhenTheDataFolderGoes();
    void fullDiskLeavesTextFilesWhole_data();
    void fullDiskLeavesTextFilesWhole();
    void filesReachTheDiskBeforeTheMarkGoes_data();
    void filesReachTheDiskBeforeTheMarkGoes();
    void stopWhoseWritesFailKeepsTheMark_data();
    void stopWhoseWritesFailKeepsTheMark();
    void annotationsComeBackExactlyAfterAKill_data();
    void annotationsComeBackExactlyAfterAKill();
    void annotationsComeBackInPlaceAfterAFailedCopy();
    void clientLogItemsNeverChangeWhatTheRepairPutsBack_data();
    void clientLogItemsNeverChangeWhatTheRepairPutsBack();
    void startOfAnUnfinishedNameChangesNothing_data();
    void startOfAnUnfinishedNameChangesNothing();
    void journalKeepsEveryAcceptedAnnotationWhenItsDiskFills_data();
    void journalKeepsEveryAcceptedAnnotationWhenItsDiskFills();
};

void TestRecordingFaults::stopAnswersWhileTheDiskHangs()
{
    // The GUI thread used to wait in the writer's drain holding the engine lock: a hung disk
    // froze stoprecord, every getter and the pipeline.
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("hang"), true));
    rig.disk.hold();
    rig.feed(40);
    rig.core.setRecordingWaitMs(ShortWaitMs);
    QVERIFY(rig.core.stopRecord().contains(rig.path("hang.edf")));
    // The pipeline and the getters go on while the writer hangs.
    rig.feed(10);
    QVERIFY(!rig.core.isRecording());
    QVERIFY(rig.core.recordFilesInProgress().contains(rig.path("hang.edf")));
    QVERIFY(rig.disk.hung());

    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QTRY_COMPARE(edfSamples(rig.path("hang.edf")), qint64(40 * 25));
}

void TestRecordingFaults::fullQueueStopsTheRecordingAndKeepsWhatItTook()
{
    // Past the queue's bound post() used to wait under the engine lock: the pipeline stalled
    // with the disk. Now the recording stops with the reason and acquisition goes on.
    FaultRig rig;
    QSignalSpy stopped(&rig.core, &CortexCore::recordStopped);
    QVERIFY(rig.core.startRecord(QStringLiteral("full"), true));
    rig.disk.hold();
    int blocks = 0;
    while (rig.core.isRecording() && blocks < 40 * RecordingWriter::maxPending) {
        rig.feed(1);
        ++blocks;
    }
    QVERIFY(!rig.core.isRecording());
    QVERIFY2(rig.core.lastRecordError().contains(QStringLiteral("cannot keep up")),
        qPrintable(rig.core.lastRecordError()));
    QTRY_COMPARE(stopped.size(), 1);
    rig.feed(5); // acquisition goes on

    // What the writer accepted before the bound reaches the file.
    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    const qint64 samples = edfSamples(rig.path("full.edf"));
    // At most the last batch of blocks (16) was refused; the file is padded to whole seconds.
    QVERIFY2(samples >= qint64(blocks - 16) * 25, qPrintable(QString::number(samples)));
    QVERIFY(samples <= qint64(blocks) * 25 + 250);
}

void TestRecordingFaults::durationCountsWhatTheWriterTook()
{
    // The duration used to count the samples handed to the writer: a stalled disk showed a
    // recording that grew.
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("dur"), true));
    rig.disk.hold();
    rig.feed(30);
    QCOMPARE(rig.core.currentRecordDuration(), 0.0f);
    rig.disk.release();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            rig.feed(1);
            return rig.core.currentRecordDuration() >= 3.0f;
        }(),
        10000);
    rig.core.stopRecord();
}

void TestRecordingFaults::startAnswersFalseWhenAFileCannotBeMade_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("folder in the way") << "folder";
    QTest::newRow("disk full") << "full";
}

void TestRecordingFaults::startAnswersFalseWhenAFileCannotBeMade()
{
    // startrecord used to answer true and show a growing recording whose EDF file did not
    // exist; on a full disk it made empty files and said nothing.
    QFETCH(QString, fault);
    FaultRig rig(QStringLiteral(".log"));
    QSignalSpy started(&rig.core, &CortexCore::recordStarted);
    QString expected;
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir(rig.dir.path()).mkpath(QStringLiteral("bad.edf")));
        expected = QStringLiteral("bad.edf");
    } else {
        rig.disk.fail(QStringLiteral("No space left on device"));
        expected = QStringLiteral("No space left on device");
    }
    QVERIFY(!rig.core.startRecord(QStringLiteral("bad"), true));
    QVERIFY(!rig.core.isRecording());
    QVERIFY2(rig.core.lastRecordError().contains(expected), qPrintable(rig.core.lastRecordError()));
    QCOMPARE(started.size(), 0);
    rig.feed(20);
    QCOMPARE(rig.core.currentRecordDuration(), 0.0f);
    if (fault == QLatin1String("full")) // the files it made are gone again
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList());
}

void TestRecordingFaults::hungOpenIsLeftBehind()
{
    // A file whose open never returns (a FIFO without a reader stands in for a hung mount):
    // startRecord answers false within its bound and leaves the open to the background.
    FaultRig rig;
    const QString fifo = rig.path("hung.edf");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    rig.core.setRecordingWaitMs(ShortWaitMs);
    QVERIFY(!rig.core.startRecord(QStringLiteral("hung"), true));
    QVERIFY2(rig.core.lastRecordError().contains(QStringLiteral("did not answer")),
        qPrintable(rig.core.lastRecordError()));
    QVERIFY(!rig.core.isRecording());
    // A reader lets the open through; the late files are removed again.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QTRY_VERIFY(!QFileInfo::exists(rig.path("hung.log")));
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    // The next recording on a good path runs.
    rig.core.setRecordingWaitMs(AmpleWaitMs);
    QVERIFY(rig.core.startRecord(QStringLiteral("good"), true));
    rig.feed(20);
    QVERIFY(rig.core.stopRecord().contains(rig.path("good.edf")));
    ::close(reader);
}

void TestRecordingFaults::failedStartChangesNoFileOfItsName_data()
{
    QTest::addColumn<bool>("closeHangs");
    QTest::newRow("earlier recording complete") << false;
    QTest::newRow("earlier recording still being completed") << true;
}

void TestRecordingFaults::failedStartChangesNoFileOfItsName()
{
    // A start answered as failed on a hung disk used to open its files all the same once the
    // disk answered again: the finished recording of that name became one record of zeros with
    // empty text files. A failed start now changes nothing, and a name whose earlier files the
    // disk is still completing is refused at once.
    QFETCH(bool, closeHangs);
    FaultRig rig;
    rig.core.enableRecordTDF(true);
    QVERIFY(rig.core.startRecord(QStringLiteral("fz1"), true));
    rig.feed(40);
    QMap<QString, QByteArray> before;
    if (closeHangs) {
        rig.disk.hold();
        rig.feed(10); // blocks the writer holds in the gate, before the close
        rig.core.setRecordingWaitMs(ShortWaitMs);
        rig.core.stopRecord();
        QTRY_VERIFY(rig.disk.hung());
        QVERIFY(!rig.core.recordFilesInProgress().isEmpty());
    } else {
        rig.core.stopRecord();
        QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
        before = folderBytes(rig.dir.path());
        rig.disk.hold();
        rig.core.setRecordingWaitMs(ShortWaitMs);
    }

    QVERIFY(!rig.core.startRecord(QStringLiteral("fz1"), true));
    QVERIFY(!rig.core.isRecording());
    const QString reason = rig.core.lastRecordError();
    QVERIFY2(reason.contains(closeHangs ? QStringLiteral("not yet completed the files")
                                        : QStringLiteral("did not answer")),
        qPrintable(reason));
    rig.feed(10);
    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());

    // The first recording, whole: its samples, one start in its log, no mark left.
    QCOMPARE(edfSamples(rig.path("fz1.edf")), qint64(closeHangs ? 50 * 25 : 40 * 25));
    TextDataFile text(rig.path("fz1.tdf"));
    QVERIFY(text.openForRead());
    QCOMPARE(text.sampleCount(), closeHangs ? 50 * 25 : 40 * 25);
    QFile log(rig.path("fz1.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("\tFrequency\t"), 1);
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(rig.path("fz1"))));
    if (!closeHangs)
        QCOMPARE(folderBytes(rig.dir.path()), before);

    // The name is free again once the disk has answered: a start that succeeds replaces it.
    rig.core.setRecordingWaitMs(AmpleWaitMs);
    QVERIFY(rig.core.startRecord(QStringLiteral("fz1"), true));
    rig.feed(10);
    rig.core.stopRecord();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QCOMPARE(edfSamples(rig.path("fz1.edf")), qint64(250));
}

void TestRecordingFaults::failedWriteStopsTheRecordingOnce_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("EDF") << ".edf";
    QTest::newRow("text data") << ".tdf";
    QTest::newRow("log") << ".log";
    QTest::newRow("raw BDF") << ".raw.bdf";
    QTest::newRow("KVD") << ".kvd";
}

void TestRecordingFaults::failedWriteStopsTheRecordingOnce()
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

void TestRecordingFaults::refusedPathLeavesTheRunningRecording()
{
    // startRecord used to stop the running recording before it looked at the path.
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("keep"), true));
    rig.feed(10);
    QVERIFY(!rig.core.startRecord(QStringLiteral("../outside"), true));
    QVERIFY(rig.core.isRecording());
    rig.feed(10);
    QVERIFY(rig.core.stopRecord().contains(rig.path("keep.edf")));
    QCOMPARE(edfSamples(rig.path("keep.edf")), qint64(500));
}

// The start-up repair mended every EDF file of the data folder, whoever wrote it: a recording
// now marks its files while it writes them, and only a mark left behind asks for a repair.
void TestRecordingFaults::recordingIsMarkedUntilItsFilesClose()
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
void TestRecordingFaults::markReachesTheDiskBeforeTheFirstFile()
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

void TestRecordingFaults::samplePositionPastTwentyFourDays()
{
    // The position was an int of ms: past 2^31 ms (24.8 days) annotations went negative.
    RecordingSession session;
    RecordingSession::Setup setup;
    setup.basePath = QStringLiteral("/nonexistent/never-opened");
    setup.names = {QStringLiteral("C0")};
    setup.rate = 1;
    session.begin(session.prepare(setup, 1000, nullptr), setup, 1000);
    const qint64 seconds = 2'200'000; // 25.5 days at 1 Hz
    QList<float> samples(seconds, 0.0f);
    QVERIFY(session.writeBlock({samples}, {}));
    QCOMPARE(session.samplePositionMs(), seconds * 1000);
    QCOMPARE(session.annotate(QStringLiteral("late"), -1, -1, false), seconds * 1000);
    QList<QString> added;
    QVERIFY(session.end(&added)->waitClosed(std::chrono::milliseconds(60000)));
}

void TestRecordingFaults::annotationFloodIsStoredWithoutRecordsOfItsOwn_data()
{
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("seconds");
    QTest::newRow("100 a second") << 100 << 20;
    QTest::newRow("1,000 a second") << 1000 << 10;
    QTest::newRow("4,000 a second") << 4000 << 5;
}

void TestRecordingFaults::annotationFloodIsStoredWithoutRecordsOfItsOwn()
{
    // Annotations beyond the room of the records added records of zeros (1,000 a second: 313
    // records for 20 s of data), and each took two places in the disk's queue: a flood stopped
    // a recording whose disk kept up, with the annotations accepted so far lost. The disk is held
    // through the whole flood, so nothing depends on how fast the writer thread runs.
    QFETCH(int, perSecond);
    QFETCH(int, seconds);
    // Every annotation is a console line: not tens of thousands of them in the test's output.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false"));
    auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    ClockScope time;
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("flood"), true));
    rig.disk.hold();
    int sent = 0;
    for (int block = 0; block < seconds * 10; ++block) {
        rig.feed(1);
        for (int k = 0; k < perSecond / 10; ++k, ++sent) {
            if (rig.core.addAnnotation(QStringLiteral("mark %1").arg(sent), -1, -1) < 0)
                QFAIL(qPrintable(QStringLiteral("annotation %1 refused: %2")
                                     .arg(sent)
                                     .arg(rig.core.lastRecordError())));
        }
    }
    QVERIFY2(rig.core.isRecording(), qPrintable(rig.core.lastRecordError()));
    rig.disk.release();
    rig.core.stopRecord();
    QTRY_VERIFY_WITH_TIMEOUT(rig.core.recordFilesInProgress().isEmpty(), 120000);

    const auto [records, stored] = strictRecordsAndAnnotations(rig.path("flood.edf"));
    QFile log(rig.path("flood.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const qint64 logged = log.readAll().count("\tAnnotation\t");
    qInfo("%d annotations a second for %d s: %lld records, %lld of %d annotations stored, %lld "
          "logged",
        perSecond, seconds, records, stored, sent, logged);
    QCOMPARE(records, qint64(seconds));
    QCOMPARE(stored, qint64(sent));
    QCOMPARE(logged, qint64(sent));
    EDFReader reader(rig.path("flood.edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.getSeconds(), double(seconds));
}

void TestRecordingFaults::stalledDiskShowsAndRefusesAnnotations()
{
    // While the file system was frozen the recording looked well for 30 s and more: no error,
    // and an annotation was accepted with its position and then lost. The writer's wait is
    // measured on the test's clock.
    ClockScope time;
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("stall"), true));
    rig.feed(5);
    rig.disk.hold();
    rig.feed(20);
    rig.core.addLogItem(1, QStringLiteral("Step")); // hands the last blocks over
    QTRY_VERIFY(rig.disk.hung());
    time.clock->advance(1000);
    QCOMPARE(rig.core.recordingStall(), QString());
    const int early = rig.core.addAnnotation(QStringLiteral("early"), -1, -1);
    QCOMPARE(early, 2500);

    time.clock->advance(RecordingSession::stallMs);
    const QString stall = rig.core.recordingStall();
    QVERIFY2(
        stall.contains(QStringLiteral("has not completed a write for 4 s")), qPrintable(stall));
    QVERIFY(rig.core.isRecording());
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("refused"), -1, -1), -1);

    rig.disk.release();
    QTRY_COMPARE(rig.core.recordingStall(), QString());
    rig.feed(5);
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after"), -1, -1), 3000);
    rig.core.stopRecord();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    EDFReader reader(rig.path("stall.edf"));
    QVERIFY(reader.open());
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.value(2500), QStringLiteral("early"));
    QCOMPARE(marks.value(3000), QStringLiteral("after"));
    QVERIFY(!marks.values().contains(QStringLiteral("refused")));
}

void TestRecordingFaults::annotationsWhenTheDataFolderGoes()
{
    // The data folder renamed during a recording: the log could not take the next annotation's
    // line, which ended the recording, and that annotation, accepted, was in neither file. The
    // EDF file, open all along, now keeps it; once the recording has ended annotations are
    // refused.
    FaultRig rig(QStringLiteral(".none"));
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("data")));
    rig.core.setDataFolder(rig.path("data") + QLatin1Char('/'));
    QVERIFY(rig.core.startRecord(QStringLiteral("ren"), true));
    rig.feed(20);
    QVERIFY(QDir(rig.dir.path()).rename(QStringLiteral("data"), QStringLiteral("moved")));
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after the rename"), -1, -1), 2000);
    QTRY_VERIFY(!rig.core.isRecording());
    QCOMPARE(rig.core.lastRecordError(), QStringLiteral("ren.log: No such file or directory"));
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after the end"), -1, -1), -1);
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());

    EDFReader reader(rig.path("moved/ren.edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.lengthSamples(), 500u);
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.value(2000), QStringLiteral("after the rename"));
    QVERIFY(!marks.values().contains(QStringLiteral("after the end")));
}

void TestRecordingFaults::fullDiskLeavesTextFilesWhole_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("text data") << ".tdf";
    QTest::newRow("KVD") << ".kvd";
}

void TestRecordingFaults::fullDiskLeavesTextFilesWhole()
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

void TestRecordingFaults::filesReachTheDiskBeforeTheMarkGoes_data()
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
void TestRecordingFaults::filesReachTheDiskBeforeTheMarkGoes()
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

void TestRecordingFaults::stopWhoseWritesFailKeepsTheMark_data()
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
void TestRecordingFaults::stopWhoseWritesFailKeepsTheMark()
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

void TestRecordingFaults::annotationsComeBackExactlyAfterAKill_data()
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
void TestRecordingFaults::annotationsComeBackExactlyAfterAKill()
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
void TestRecordingFaults::annotationsComeBackInPlaceAfterAFailedCopy()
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

void TestRecordingFaults::clientLogItemsNeverChangeWhatTheRepairPutsBack_data()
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
void TestRecordingFaults::clientLogItemsNeverChangeWhatTheRepairPutsBack()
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

void TestRecordingFaults::startOfAnUnfinishedNameChangesNothing_data()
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
void TestRecordingFaults::startOfAnUnfinishedNameChangesNothing()
{
    QFETCH(QString, holder);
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

void TestRecordingFaults::journalKeepsEveryAcceptedAnnotationWhenItsDiskFills_data()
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
void TestRecordingFaults::journalKeepsEveryAcceptedAnnotationWhenItsDiskFills()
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

QTEST_MAIN(TestRecordingFaults)
#include "tst_recordingfaults.moc"
