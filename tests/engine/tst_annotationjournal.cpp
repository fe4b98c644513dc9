// The journal of a recording's annotations at the edges where its writer thread cannot keep up.
// Each line was one write: on a full btrfs, where a write into the reserved room takes about
// 7 ms, a flood of annotations left the journal seconds behind the answers, and a stop and quit
// that followed abandoned the lines not yet written (hundreds of annotations answered true were
// missing after the next start's repair). A quit while the writer thread was held by its disk
// lost every line still waiting, and nothing said how many. A write the disk took in part was
// counted lost whole and written over from its start (a newer line then read before older ones),
// and a quit called lines lost that a frozen disk still held and kept once thawed.
//
// Wherever the writer thread is held while lines are added, the test's clock stands still: a
// file operation 3 s old marks the recording as stalled, which refuses annotations, and a loaded
// machine took longer than that to add them.

#include "cortexcorefixtures.h"
#include "recordingfaultfixtures.h"

#include "engine/annotationjournal.h"
#include "engine/cortexcore.h"
#include "foundation/diskwrite.h"
#include "signal/edfrepair.h"
#include "signal/recordingjournal.h"
#include "signal/recordingmark.h"
#include "tests/support/smalldisk.h"
#include "tests/support/strictedf.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace cortexfixtures;
using namespace recordingfaults;

namespace {

constexpr const char *floodChildVariable = "ORVEX_JOURNAL_FLOOD_CHILD";

// An annotation as a client sends them, numbered.
QString annotationText(int client, int number)
{
    return QStringLiteral("c%1-%2-").arg(client).arg(number, 6, 10, QLatin1Char('0'))
        + QString(24, QLatin1Char('x'));
}

QList<QByteArray> journalTexts(const QString &markPath)
{
    QList<QByteArray> texts;
    for (const RecordingJournal::Entry &entry :
        RecordingJournal::read(markPath).value_or(QList<RecordingJournal::Entry>()))
        texts.append(entry.text);
    return texts;
}

// Counts the writes into the marks of recordings (DiskWrite's watch), holds them while held()
// (a disk that stops answering for the journal alone) and fails them with failWith()'s error.
class MarkWrites
{
public:
    MarkWrites()
    {
        DiskWrite::setWatch([this](DiskWrite::Operation operation, const QString &path) {
            if (operation != DiskWrite::Operation::Write || !path.endsWith(QLatin1String("~")))
                return 0;
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_count;
            m_changed.wait(lock, [this] { return !m_held; });
            return m_error;
        });
    }
    ~MarkWrites()
    {
        release();
        DiskWrite::setWatch({});
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void failWith(int error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = error;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    bool m_held = false;
    int m_error = 0;
};

// The program's log lines of the engine, gathered while it lives (those of an earlier test left
// out, whatever order the tests run in).
class EngineLog
{
public:
    EngineLog()
    {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_text.clear(); // nothing an earlier test logged
        }
        s_previous = qInstallMessageHandler(&EngineLog::handle);
    }
    ~EngineLog() { qInstallMessageHandler(s_previous); }
    static QString text()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_text;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_text += message + QLatin1Char('\n');
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline std::mutex s_mutex;
    static inline QString s_text;
    static inline QtMessageHandler s_previous = nullptr;
};

// Whatever way a test ends, its writer threads are let go and their files completed before its
// disk goes, so none writes into the next test's time.
void completeTheFiles(CortexCore &core, DiskGate &gate)
{
    gate.release();
    core.stopRecord();
    if (!QTest::qWaitFor([&core] { return core.recordFilesInProgress().isEmpty(); }, 60000))
        qWarning("the recording's files were not completed");
}

// An engine of 2 channels at 250 Hz recording "q" into a temporary folder whose log the disk
// holds on demand: the writer thread then waits in the first annotation's log line. The clock
// stands still (no stall).
struct HeldLogRig
{
    HeldLogRig()
        : log(QStringLiteral(".log"))
        , core(std::make_unique<CortexCore>())
    {
        core->setDataFolder(dir.path() + QLatin1Char('/'));
        core->setFilters(0, 0, 0, 0);
        core->setRecordingWaitMs(ShortWaitMs);
        core->setRecordingGate(log.gate());
        setUp(*core, 2, 250);
    }
    ~HeldLogRig()
    {
        // The writer thread left behind completes the files once the disk answers.
        if (core) {
            completeTheFiles(*core, log);
            return;
        }
        log.release();
        if (!QTest::qWaitFor(
                [this] { return !RecordingMark::existsFor(dir.filePath(QStringLiteral("q"))); },
                20000))
            qWarning("the files left to the writer thread were not completed");
    }
    // Answered true while the writer thread waits in the log: every one waits for the journal.
    QList<QByteArray> annotateWhileHeld(int count)
    {
        log.hold();
        QList<QByteArray> accepted;
        for (int i = 0; i < count; ++i) {
            const QString text = annotationText(0, i);
            if (core->addAnnotation(text, -1, -1) >= 0)
                accepted.append(text.toUtf8());
            if (i == 0 && !QTest::qWaitFor([this] { return log.hung(); }, 20000))
                return {};
        }
        return accepted;
    }
    QString markPath() const { return RecordingMark::pathFor(dir.filePath(QStringLiteral("q"))); }

    ClockScope time; // first: the engine and its writer threads read it
    QTemporaryDir dir;
    DiskGate log;
    std::unique_ptr<CortexCore> core;
};

// A journal of its own in a temporary folder, outside any recording.
struct LoneJournal
{
    LoneJournal()
    {
        QString error;
        created = journal->create(dir.filePath(QStringLiteral("j")), &error);
        if (!created)
            qWarning().noquote() << "the journal was not created:" << error;
    }
    ~LoneJournal() { journal->remove(); }
    QString markPath() const { return RecordingMark::pathFor(dir.filePath(QStringLiteral("j"))); }
    // Where the journal's lines begin in its mark's file.
    qint64 linesOffset() const
    {
        return fileBytes(markPath()).indexOf(RecordingJournal::head())
            + RecordingJournal::head().size();
    }
    // Takes each line; false when one found no room.
    bool take(const QList<QByteArray> &lines)
    {
        for (const QByteArray &line : lines) {
            bool low = false;
            if (!journal->take(line, &low))
                return false;
        }
        return true;
    }

    QTemporaryDir dir;
    std::shared_ptr<AnnotationJournal> journal = std::make_shared<AnnotationJournal>();
    bool created = false;
};

// Where a quit finds the journal's disk.
enum class JournalDisk {
    Held, // it holds the quit's write of the lines that wait
    Failing, // it fails that write
    HeldBehind, // it holds the writer thread's write of the first line; the rest wait behind it
};

// Lines of the journal's layout, numbered from first on, of the same length.
QList<QByteArray> journalLines(int client, int first, int count)
{
    QList<QByteArray> lines;
    for (int i = first; i < first + count; ++i)
        lines.append(RecordingJournal::line(1000 + i, 0, annotationText(client, i)));
    return lines;
}

QList<QByteArray> textsOf(const QList<QByteArray> &lines)
{
    QList<QByteArray> texts;
    for (const QByteArray &line : lines)
        texts.append(QByteArray::fromPercentEncoding(line.split(' ').at(2).chopped(1)));
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(JournalDisk)

class TestAnnotationJournal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false")); }
    void waitingLinesAreWrittenTogether_data();
    void waitingLinesAreWrittenTogether();
    void batchTakenInPartKeepsItsWholeLines_data();
    void batchTakenInPartKeepsItsWholeLines();
    void quitSavesTheLinesTheWriterHolds();
    void quitTellsWhatTheJournalLacks_data();
    void quitTellsWhatTheJournalLacks();
    void quitSavesHeldJournalsSideBySide();
    void journalFailingAfterTheLogIsTold();
    void fullBtrfsThenStopAndQuitKeepsEveryAnswer();
    void floodChild();
};

void TestAnnotationJournal::waitingLinesAreWrittenTogether_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::newRow("ext4") << SmallDisk::Kind::Ext4;
    QTest::newRow("btrfs") << SmallDisk::Kind::Btrfs;
}

// 2,000 lines that wait while the writer thread is held reach the journal whole, in order, in a
// few writes (each line was a write of its own).
void TestAnnotationJournal::waitingLinesAreWrittenTogether()
{
    QFETCH(SmallDisk::Kind, kind);
    SmallDisk disk(kind, 8 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    ClockScope time;
    DiskGate gate(QStringLiteral(".log"));
    CortexCore core;
    const auto complete = qScopeGuard([&] { completeTheFiles(core, gate); });
    core.setDataFolder(disk.path() + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(AmpleWaitMs);
    core.setRecordingGate(gate.gate());
    QVERIFY(setUp(core, 2, 250));
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QVERIFY2(core.startRecord(name, true), qPrintable(core.lastRecordError()));
    core.addDataChannelWise(ramp(2, 250, 0));

    MarkWrites writes;
    gate.hold();
    QList<QByteArray> accepted;
    for (int i = 0; i < 2000; ++i) {
        const QString text = annotationText(0, i);
        QVERIFY2(core.addAnnotation(text, -1, -1) >= 0,
            qPrintable(core.lastRecordError() + core.recordingStall()));
        accepted.append(text.toUtf8());
        if (i == 0)
            QTRY_VERIFY_WITH_TIMEOUT(gate.hung(), 20000);
    }
    gate.release();
    QVERIFY(!core.stopRecord().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(core.recordFilesInProgress().isEmpty(), 20000);
    QCOMPARE(core.lastRecordError(), QString());
    // The first line's own write (the writer took it before the rest came), the rest together,
    // and a growth of the room at most.
    QVERIFY2(writes.count() <= 4, qPrintable(QString::number(writes.count())));
    QMap<QByteArray, int> kept;
    for (const Kept &annotation : strictAnnotations(disk.filePath(name + QStringLiteral(".edf"))))
        ++kept[annotation.text];
    for (const QByteArray &text : std::as_const(accepted))
        QVERIFY2(kept.value(text) == 1, text.constData());
}

void TestAnnotationJournal::batchTakenInPartKeepsItsWholeLines_data()
{
    QTest::addColumn<int>("whole"); // of the batch's 10 lines, those that reach the file
    QTest::addColumn<int>("partBytes"); // and the bytes of the next one
    QTest::newRow("cut in the sixth line") << 5 << 20;
    QTest::newRow("cut after the fifth line") << 5 << 0;
    QTest::newRow("cut in the first line") << 0 << 7;
    QTest::newRow("nothing taken") << 0 << 0;
    QTest::newRow("cut before the last line's end") << 9 << 41;
}

// A disk that takes a batch of the journal's lines in part (its room ends inside the batch):
// the whole lines that reached the file are kept and only the others counted lost, and the next
// writes, a short one first (shorter than the broken-off line), follow the last whole line, so
// the journal reads every kept line once, in order.
void TestAnnotationJournal::batchTakenInPartKeepsItsWholeLines()
{
    QFETCH(int, whole);
    QFETCH(int, partBytes);
    LoneJournal lone;
    QVERIFY(lone.created);
    QString why;
    const QList<QByteArray> before = journalLines(0, 0, 3);
    QVERIFY(lone.take(before));
    QVERIFY2(lone.journal->write(&why), qPrintable(why));

    const QList<QByteArray> batch = journalLines(1, 0, 10);
    QVERIFY(batch.first().size() > partBytes);
    // The disk's room ends partBytes into the line after the whole ones.
    qint64 room = lone.linesOffset() + partBytes;
    for (const QByteArray &line : before + batch.mid(0, whole))
        room += line.size();
    const QString markPath = lone.markPath();
    DiskWrite::setRoom(
        [markPath, room](const QString &path) { return path == markPath ? room : -1; });
    const auto unset = qScopeGuard([] { DiskWrite::setRoom({}); });
    QVERIFY(lone.take(batch));
    QVERIFY(!lone.journal->write(&why));
    QCOMPARE(why, qt_error_string(ENOSPC));
    QCOMPARE(lone.journal->lost(), qint64(batch.size() - whole));
    lone.journal->startSave();
    const AnnotationJournal::Unsaved unsaved
        = lone.journal->waitSaved(std::chrono::steady_clock::now());
    QCOMPARE(unsaved.failed, qint64(batch.size() - whole));
    QCOMPARE(unsaved.held + unsaved.behind, qint64(0));
    QCOMPARE(unsaved.failure, qt_error_string(ENOSPC));

    DiskWrite::setRoom({});
    const QList<QByteArray> kept = before + batch.mid(0, whole);
    const QByteArray shortLine = RecordingJournal::line(5, 0, QStringLiteral("s"));
    QVERIFY(lone.take({shortLine}));
    QVERIFY2(lone.journal->write(&why), qPrintable(why));
    QCOMPARE(journalTexts(markPath), textsOf(kept + QList<QByteArray> {shortLine}));
    const QList<QByteArray> after = journalLines(2, 0, 3);
    QVERIFY(lone.take(after));
    QVERIFY2(lone.journal->write(&why), qPrintable(why));
    QCOMPARE(journalTexts(markPath), textsOf(kept + QList<QByteArray> {shortLine} + after));
    QCOMPARE(lone.journal->lost(), qint64(batch.size() - whole));
}

// A quit while the writer thread is held by its disk (here inside the first annotation's log
// line): every line answered true that waited behind it is in the journal when the engine is
// gone, for the next start's repair, and the quit's line says the journal lacks none.
void TestAnnotationJournal::quitSavesTheLinesTheWriterHolds()
{
    HeldLogRig rig;
    QVERIFY(rig.core->startRecord(QStringLiteral("q"), true));
    const QList<QByteArray> accepted = rig.annotateWhileHeld(500);
    QCOMPARE(accepted.size(), 500);
    EngineLog log;
    rig.core.reset();
    QCOMPARE(journalTexts(rig.markPath()), accepted);
    QVERIFY2(log.text().contains(QStringLiteral("RECORD FILES ABANDONED")), qPrintable(log.text()));
    QVERIFY2(!log.text().contains(QStringLiteral("ANSWERED TRUE")), qPrintable(log.text()));
}

void TestAnnotationJournal::quitTellsWhatTheJournalLacks_data()
{
    QTest::addColumn<JournalDisk>("journalDisk");
    QTest::addColumn<QString>("said");
    const QString notYet = QStringLiteral(
        "ANNOTATION(S) ANSWERED TRUE ARE NOT YET IN THE JOURNAL q.recording~: the disk did not "
        "take them within 300 ms (a disk that answers later may still keep them)");
    QTest::newRow("write held") << JournalDisk::Held << QStringLiteral("; 300 ") + notYet;
    QTest::newRow("write failed")
        << JournalDisk::Failing
        << QStringLiteral("; 300 ANNOTATION(S) ANSWERED TRUE ARE LOST, THE JOURNAL q.recording~ "
                          "LACKS THEM: %1")
               .arg(qt_error_string(EIO));
    QTest::newRow("behind a held write") << JournalDisk::HeldBehind
                                         << QStringLiteral("; 1 ") + notYet
            + QStringLiteral("; 299 ANNOTATION(S) ANSWERED TRUE ARE LOST WHEN THE PROGRAM ENDS, "
                             "THE JOURNAL q.recording~ LACKS THEM: they wait behind a write the "
                             "disk did not complete within 300 ms");
}

// The same quit with the journal's disk stopped too: the quit does not wait for it, and the
// program's log says how many annotations answered true the journal lacks, and why. It called
// lines lost that a frozen disk held in a write and kept once thawed: a write the disk still
// holds is no loss, and the lines reach the journal once it answers while the process lives.
void TestAnnotationJournal::quitTellsWhatTheJournalLacks()
{
    QFETCH(JournalDisk, journalDisk);
    QFETCH(QString, said);
    HeldLogRig rig;
    QVERIFY(rig.core->startRecord(QStringLiteral("q"), true));
    MarkWrites writes;
    QList<QByteArray> accepted;
    if (journalDisk == JournalDisk::HeldBehind) {
        writes.hold();
        for (int i = 0; i < 300; ++i) {
            const QString text = annotationText(0, i);
            QVERIFY2(rig.core->addAnnotation(text, -1, -1) >= 0,
                qPrintable(rig.core->lastRecordError() + rig.core->recordingStall()));
            accepted.append(text.toUtf8());
            if (i == 0)
                QTRY_VERIFY_WITH_TIMEOUT(writes.count() > 0, 20000);
        }
        // Once its write is let go the writer thread waits in the next line's log line, and the
        // journal stays for the check below.
        rig.log.hold();
    } else {
        accepted = rig.annotateWhileHeld(300);
        QCOMPARE(accepted.size(), 300);
        if (journalDisk == JournalDisk::Held)
            writes.hold();
        else
            writes.failWith(EIO);
    }
    EngineLog log;
    rig.core.reset(); // returns, though neither thread can write
    const QString text = log.text();
    const qsizetype line = text.lastIndexOf(QStringLiteral("RECORD FILES ABANDONED"));
    QVERIFY2(line >= 0, qPrintable(text));
    const QString quitLine = text.mid(line, text.indexOf(QLatin1Char('\n'), line) - line);
    QVERIFY2(quitLine.endsWith(said), qPrintable(quitLine));
    if (journalDisk == JournalDisk::Failing)
        return;
    // The disk answers while the process lives: the journal gets every line.
    writes.release();
    QTRY_COMPARE_WITH_TIMEOUT(journalTexts(rig.markPath()), accepted, 20000);
}

// Three recordings left to their disks at the quit, each journal held too: the journals were
// saved one after another, each waiting the recording's wait, so the quit took three waits. Saved
// side by side it takes one; less than two leaves a slow machine room and one after another none.
void TestAnnotationJournal::quitSavesHeldJournalsSideBySide()
{
    constexpr int quitWaitMs = 3000;
    const QList<QString> names {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QTemporaryDir dir;
    std::vector<std::unique_ptr<DiskGate>> logs;
    auto core = std::make_unique<CortexCore>();
    core->setDataFolder(dir.path() + QLatin1Char('/'));
    core->setFilters(0, 0, 0, 0);
    core->setRecordingWaitMs(ShortWaitMs);
    QVERIFY(setUp(*core, 2, 250));
    QMap<QString, int> accepted;
    for (const QString &name : names) {
        // Each log on a disk of its own, which holds the writer thread in the first annotation's
        // line: the rest wait for the journal, and the stop leaves the files to that thread.
        logs.push_back(
            std::make_unique<DiskGate>(QLatin1Char('/') + name + QStringLiteral(".log")));
        DiskGate &log = *logs.back();
        core->setRecordingGate(log.gate());
        QVERIFY2(core->startRecord(name, true), qPrintable(core->lastRecordError()));
        log.hold();
        for (int i = 0; i < 100; ++i) {
            if (core->addAnnotation(annotationText(0, i), -1, -1) >= 0)
                ++accepted[name];
            if (i == 0)
                QTRY_VERIFY_WITH_TIMEOUT(log.hung(), 20000);
        }
        QVERIFY(!core->stopRecord().isEmpty());
        QVERIFY(
            core->recordFilesInProgress().contains(dir.filePath(name + QStringLiteral(".edf"))));
    }
    MarkWrites writes;
    writes.hold();
    core->setRecordingWaitMs(quitWaitMs);
    EngineLog log;
    QElapsedTimer quit;
    quit.start();
    core.reset();
    const qint64 tookMs = quit.elapsed();
    writes.release();
    for (const auto &gate : logs)
        gate->release();
    // The writer threads left behind complete their files once the disks answer.
    for (const QString &name : names)
        QTRY_VERIFY_WITH_TIMEOUT(!RecordingMark::existsFor(dir.filePath(name)), 20000);
    QVERIFY2(
        tookMs < 2 * quitWaitMs, qPrintable(QStringLiteral("the quit took %1 ms").arg(tookMs)));
    for (const QString &name : names) {
        QVERIFY(accepted.value(name) > 0);
        // Each journal's save is held in its write: the lines may still reach the disk.
        QVERIFY2(log.text().contains(QStringLiteral("%1 ANNOTATION(S) ANSWERED TRUE ARE NOT YET IN "
                                                    "THE JOURNAL %2.recording~: the disk did not "
                                                    "take them within %3 ms")
                                         .arg(accepted.value(name))
                                         .arg(name)
                                         .arg(quitWaitMs)),
            qPrintable(log.text()));
    }
}

// The log's full disk ends the recording first; the journal then fails to take the lines that
// waited behind it: the program's log says how many, though the recording ended on the log's
// failure, and the EDF file still keeps every one of them.
void TestAnnotationJournal::journalFailingAfterTheLogIsTold()
{
    ClockScope time;
    FaultRig rig(QStringLiteral(".log"));
    QVERIFY(rig.core.startRecord(QStringLiteral("j"), true));
    rig.feed(20);
    MarkWrites writes;
    rig.disk.hold();
    QList<QByteArray> accepted;
    for (int i = 0; i < 50; ++i) {
        const QString text = annotationText(0, i);
        QVERIFY(rig.core.addAnnotation(text, -1, -1) >= 0);
        accepted.append(text.toUtf8());
        if (i == 0)
            QTRY_VERIFY_WITH_TIMEOUT(rig.disk.hung(), 20000);
    }
    EngineLog log;
    writes.failWith(EIO);
    rig.disk.fail(qt_error_string(ENOSPC));
    rig.disk.release();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.core.isRecording(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("50 annotation(s) -")), 20000);
    QVERIFY2(log.text().contains(
                 QStringLiteral("RECORD: ANNOTATIONS NOT WRITTEN INTO THE JOURNAL: "
                                "%1 - 50 annotation(s) - %2")
                     .arg(rig.path(QStringLiteral("j.recording~")), qt_error_string(EIO))),
        qPrintable(log.text()));
    QVERIFY2(rig.core.lastRecordError().startsWith(
                 QStringLiteral("the disk of the recording's folder is full (j.log: ")),
        qPrintable(rig.core.lastRecordError()));
    writes.failWith(0);
    rig.core.stopRecord();
    QTRY_VERIFY_WITH_TIMEOUT(rig.core.recordFilesInProgress().isEmpty(), 20000);
    QList<QByteArray> kept;
    for (const Kept &annotation : strictAnnotations(rig.path(QStringLiteral("j.edf"))))
        kept.append(annotation.text);
    for (const QByteArray &text : std::as_const(accepted))
        QVERIFY2(kept.count(text) == 1, text.constData());
}

// A btrfs disk that fills during a flood of annotations from two clients (32 channels at
// 1 kHz), then the stop and the program's end at once: every annotation answered true is in
// the EDF file after the next start's repair. Several rounds: the journal fell behind in about
// half of them.
void TestAnnotationJournal::fullBtrfsThenStopAndQuitKeepsEveryAnswer()
{
    SmallDisk disk(SmallDisk::Kind::Btrfs, 128 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    QTemporaryDir lists;
    for (int round = 0; round < 4; ++round) {
        QVERIFY(disk.leaveFree(4 * 1024 * 1024));
        const QString name = QStringLiteral("fr%1").arg(round);
        const QString acceptedPath = lists.filePath(name + QStringLiteral(".txt"));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(floodChildVariable), disk.path());
        environment.insert(QStringLiteral("ORVEX_JOURNAL_FLOOD_NAME"), name);
        environment.insert(QStringLiteral("ORVEX_JOURNAL_FLOOD_ACCEPTED"), acceptedPath);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("floodChild")});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
            output.constData());
        QFile list(acceptedPath);
        QVERIFY2(list.open(QIODevice::ReadOnly), output.constData());
        QSet<QByteArray> accepted;
        for (const QByteArray &line : list.readAll().split('\n')) {
            if (!line.isEmpty())
                accepted.insert(line);
        }
        QVERIFY2(accepted.size() > 100, output.constData());

        QVERIFY(disk.makeRoom());
        EDFRepair::repairFolder(disk.path(), repairNow());
        const QString edf = disk.filePath(name + QStringLiteral(".edf"));
        QVERIFY(!RecordingMark::existsFor(edf.chopped(4)));
        QMap<QByteArray, int> kept;
        for (const Kept &annotation : strictAnnotations(edf))
            ++kept[annotation.text];
        int missing = 0;
        for (const QByteArray &text : std::as_const(accepted))
            missing += kept.value(text) == 1 ? 0 : 1;
        QVERIFY2(missing == 0,
            qPrintable(QStringLiteral("round %1: %2 of %3 answered true are not in the file once")
                           .arg(round)
                           .arg(missing)
                           .arg(accepted.size())));
        QCOMPARE(kept.size(), accepted.size());
    }
}

// The recording of the test above, in a process of its own that ends as the program does.
void TestAnnotationJournal::floodChild()
{
    const QString folder = qEnvironmentVariable(floodChildVariable);
    if (folder.isEmpty())
        QSKIP("runs only as the child of fullBtrfsThenStopAndQuitKeepsEveryAnswer");
    constexpr int channels = 32;
    constexpr int blockSamples = 100; // 0.1 s at 1 kHz
    QList<QByteArray> accepted[2];
    {
        CortexCore core;
        core.setDataFolder(folder + QLatin1Char('/'));
        core.setFilters(0, 0, 0, 0);
        QVERIFY(setUp(core, channels, 1000));
        QVERIFY2(core.startRecord(qEnvironmentVariable("ORVEX_JOURNAL_FLOOD_NAME"), true),
            qPrintable(core.lastRecordError()));
        std::atomic<bool> flooding {true};
        std::thread clients[2];
        for (int c = 0; c < 2; ++c) {
            clients[c] = std::thread([&, c] {
                for (int n = 0; flooding.load(); ++n) {
                    const QString text = annotationText(c, n);
                    if (core.addAnnotation(text, -1, -1) >= 0)
                        accepted[c].append(text.toUtf8());
                }
            });
        }
        // The data as fast as the writer takes it, a few seconds ahead at most, until the disk
        // ends the recording.
        int fed = 0;
        while (core.isRecording()) {
            if (fed / 1000.0 - double(core.currentRecordDuration()) > 3.0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            core.addDataChannelWise(ramp(channels, blockSamples, fed));
            fed += blockSamples;
        }
        flooding = false;
        for (std::thread &client : clients)
            client.join();
        core.stopRecord();
        std::printf("ended: %s\n", qPrintable(core.lastRecordError()));
    } // the program's end
    QFile list(qEnvironmentVariable("ORVEX_JOURNAL_FLOOD_ACCEPTED"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (const QList<QByteArray> &texts : accepted) {
        for (const QByteArray &text : texts)
            list.write(text + '\n');
    }
    list.close();
    std::fflush(stdout);
    // Ended at once, as a process whose writer threads the disk still holds: what they have not
    // written by now is lost with them.
    std::_Exit(list.error() == QFileDevice::NoError ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestAnnotationJournal)
#include "tst_annotationjournal.moc"
