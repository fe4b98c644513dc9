#include "engine/recordingfiles.h"

#include "engine/annotationjournal.h"
#include "engine/earlierfiles.h"
#include "engine/enginelog.h"
#include "foundation/clock.h"
#include "foundation/diskwrite.h"
#include "signal/edfwriter.h"
#include "signal/kvdwriter.h"
#include "signal/recordingjournal.h"
#include "signal/recordinglogannotations.h"
#include "signal/recordinglogline.h"
#include "signal/spectrumfile.h"
#include "signal/textdatafile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>

struct RecordingFiles::Files
{
    RecordingFiles::Gate gate;
    std::shared_ptr<Events> events;

    // Writer thread only.
    std::unique_ptr<EDFWriter> edf;
    std::unique_ptr<EDFWriter> rawEdf;
    std::unique_ptr<TextDataFile> tdf;
    std::unique_ptr<KVDWriter> kvd;
    std::unique_ptr<SpectrumFile> spectrum;
    // What an earlier recording of the name left, set aside while the start makes its files.
    std::unique_ptr<EarlierFiles> earlier;
    qint64 logSizeBefore = -1; // the earlier log's size; -1: there was none
    QString tdfPath;
    QString logPath;
    QString markPath;
    // The mark, held from before the first file until every file is closed, and the journal of
    // the accepted annotations it carries, which the start-up repair puts back from. Shared: its
    // lines are saved from another thread when this writer thread is left to its disk.
    std::shared_ptr<AnnotationJournal> journal = std::make_shared<AnnotationJournal>();
    // One block of a batch at a time, reused from block to block.
    QList<QList<float>> filteredBlock;
    QList<QList<float>> rawBlock;

    std::atomic<qint64> accepted {0}; // samples per channel in the EDF file
    std::atomic<bool> failed {false};
    std::atomic<bool> closing {false}; // close() was asked for
    std::atomic<int> waitingAnnotations {0};
    std::atomic<qint64> busySince {0}; // monotonic ms when the running operation began; 0: none
    bool failureInLog = false; // writer thread: the engine's "RecordError" line told the failure

    mutable std::mutex mutex; // guards the members below
    std::condition_variable changed;
    QString failure;
    QString failedPath;
    bool failedClosing = false; // the failure came with the writes the stop drained
    bool opened = false; // the open task has run
    QString openError;
    bool abandoned = false; // the opener stopped waiting
    bool replacing = false; // the open has begun to remove files an earlier recording left
    bool closed = false;
    QList<QString> closedPaths;
    float durationSeconds = 0;
    QList<QString> closeProblems;

    // Runs the gate for path; false (and the failure kept) when it fails the operation.
    bool pass(const QString &path)
    {
        if (failed.load())
            return false;
        if (!gate)
            return true;
        const QString reason = gate(path);
        if (reason.isEmpty())
            return true;
        fail(path, reason);
        return false;
    }

    void fail(const QString &path, const QString &reason)
    {
        if (failed.exchange(true))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            failure = failureText(path, reason);
            failedPath = path;
            failedClosing = closing.load();
        }
        qCWarning(lcEngine).noquote() << "RECORD: FILE FAILED:" << path << "-" << reason;
        tell();
    }

    // The reasons come as the system's text from every writer: a full disk is told as such,
    // which is what the user can act on.
    static QString failureText(const QString &path, const QString &reason)
    {
        const QString what = QFileInfo(path).fileName() + QStringLiteral(": ") + reason;
        if (!reason.contains(qt_error_string(ENOSPC)) && !reason.contains(qt_error_string(EDQUOT)))
            return what;
        return QStringLiteral("the disk of the recording's folder is full (%1)").arg(what);
    }

    void tell() const
    {
        if (!events)
            return;
        std::lock_guard<std::mutex> lock(events->mutex);
        if (events->notify)
            events->notify();
    }

    void closeAll()
    {
        QList<QString> paths;
        QList<QString> onDisk; // the files to force to disk before the mark goes
        QList<QString> problems;
        QString failedFile;
        // A failure while the recording ran ended it, and its file was cut back to what it holds
        // whole: no reason to keep the mark for it.
        qsizetype ended = 0;
        {
            // A file that failed, while the recording ran or with the writes the stop drained,
            // lacks what came after: said first.
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure.isEmpty())
                problems.append(failure);
            failedFile = failedPath;
            ended = !failure.isEmpty() && !failedClosing ? 1 : 0;
        }
        // A file whose close does not complete it is named, unless its failure said it already.
        auto notCompleted = [&](const QString &path, const QString &why) {
            if (path != failedFile)
                problems.append(failureText(
                    path, why.isEmpty() ? QStringLiteral("the file could not be completed") : why));
        };
        float duration = 0;
        if (edf) {
            paths.append(edf->path());
            onDisk.append(edf->path());
            const bool completed = edf->close();
            if (!leftOutOfEdf(*edf, &problems) && !completed)
                notCompleted(edf->path(), edf->errorString());
            duration = edf->getDurationSeconds();
            edf.reset();
        }
        if (rawEdf) {
            paths.append(rawEdf->path());
            onDisk.append(rawEdf->path());
            const bool completed = rawEdf->close();
            if (!leftOutOfRaw(*rawEdf, &problems) && !completed)
                notCompleted(rawEdf->path(), rawEdf->errorString());
            rawEdf.reset();
        }
        if (tdf) {
            onDisk.append(tdfPath);
            if (!tdf->close())
                notCompleted(tdfPath, tdf->lastError());
            tdf.reset();
        }
        if (spectrum) {
            onDisk.append(spectrum->path());
            if (spectrum->stopRecord())
                paths.append(spectrum->path());
            else
                notCompleted(
                    spectrum->path(), QStringLiteral("the record count could not be written"));
            spectrum.reset();
        }
        if (!logPath.isEmpty() && QFileInfo::exists(logPath))
            paths.append(logPath);
        if (kvd) {
            if (!kvd->stopWriting())
                notCompleted(kvd->path(), kvd->errorString());
            paths.append(kvd->path());
            onDisk.append(kvd->path());
            kvd.reset();
        }
        // Only complete files that are on the disk lose their mark; a mark left behind makes
        // the start-up repair check the recording and put back what only its journal holds. The
        // data files and their folder go first, so that a sync that fails is on the log's
        // "RecordError" line too; the log follows with that line.
        QString folder; // of the files that exist (none: the folder went with them)
        for (const QString &path : onDisk + QList<QString> {logPath}) {
            if (!path.isEmpty() && QFileInfo::exists(path))
                folder = QFileInfo(path).absolutePath();
        }
        bool forced = forceToDisk(onDisk, folder, &problems);
        const qsizetype told = failureInLog ? 1 : 0;
        if (problems.size() > told)
            noteInLog(&problems, told);
        const qsizetype noted = problems.size();
        if (!forceToDisk({logPath}, QString(), &problems)) {
            forced = false;
            // Noted all the same: a reader of the log may still find it there.
            noteInLog(&problems, noted);
        }
        if (forced && problems.size() == ended) {
            journal->remove();
        } else if (!journal->keep()) {
            // Closed, not whole: the repair may look at it from the moment the close is known,
            // and finds the journal of what the EDF file lacks on the disk as the other files.
            qCWarning(lcEngine).noquote()
                << "RECORD: MARK NOT FORCED TO DISK:" << markPath << "-" << qt_error_string(errno);
        }
        // Logged before the close is known: a stop that waited for it may end the program.
        if (!problems.isEmpty())
            qCWarning(lcEngine).noquote()
                << "RECORD: FILES INCOMPLETE:" << problems.join(QStringLiteral("; "));
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            closedPaths = paths;
            durationSeconds = duration;
            closeProblems = problems;
        }
        changed.notify_all();
        tell();
    }

    // After the EDF file's close: the annotations it lacks, told with the number its journal
    // holds (the ones the start-up repair puts back; the log has their lines too). True when it
    // lacks any.
    bool leftOutOfEdf(const EDFWriter &writer, QList<QString> *problems) const
    {
        const qsizetype leftOut = writer.annotationsLeftOut();
        if (leftOut == 0)
            return false;
        const QString name = QFileInfo(writer.path()).fileName();
        QString error;
        const qsizetype kept = logPath.isEmpty() || !QFileInfo::exists(writer.path())
            ? 0
            : RecordingLogAnnotations::missing(writer.path(), markPath, logPath, &error).size();
        QString text;
        if (kept > 0)
            text = QStringLiteral("%1: %2 annotation(s) wait in the recording's journal %3")
                       .arg(name)
                       .arg(kept)
                       .arg(QFileInfo(markPath).fileName());
        if (leftOut > kept)
            text += (text.isEmpty() ? name + QStringLiteral(": ") : QStringLiteral(", "))
                + QStringLiteral("%1 annotation(s) are lost").arg(leftOut - kept);
        text += QStringLiteral(" (%1)").arg(writer.errorString());
        if (leftOut > kept && journal->lost() > 0)
            text += QStringLiteral(" (the journal could not take %1 of them: %2)")
                        .arg(std::min<qint64>(journal->lost(), leftOut - kept))
                        .arg(journal->lostReason());
        if (kept > 0)
            text += QStringLiteral("; the next start puts them back into the file");
        problems->append(text);
        return true;
    }

    // True when the file lacks annotations (told).
    static bool leftOutOfRaw(const EDFWriter &writer, QList<QString> *problems)
    {
        if (writer.annotationsLeftOut() == 0)
            return false;
        problems->append(QStringLiteral("%1 lacks its last %2 annotation(s) (%3)")
                             .arg(QFileInfo(writer.path()).fileName())
                             .arg(writer.annotationsLeftOut())
                             .arg(writer.errorString()));
        return true;
    }

    // The recording's log says what its files lack (a line of type "RecordError"), leaving out
    // the first skip problems, which it holds already; when it cannot, the last problem says so.
    void noteInLog(QList<QString> *problems, qsizetype skip)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failedPath == logPath || logPath.isEmpty())
                return;
        }
        const QByteArray line
            = RecordingLogLine::format(Clock::current()->epochMs(), QStringLiteral("RecordError"),
                  problems->mid(skip).join(QStringLiteral("; ")))
                  .toUtf8()
            + "\r\n";
        QString why = gate ? gate(logPath) : QString();
        if (why.isEmpty() && appendBytes(logPath, line, &why))
            return;
        problems->last()
            += QStringLiteral(" (not noted in %1: %2)").arg(QFileInfo(logPath).fileName(), why);
    }

    // Forces every file of the list that exists, then folder (unless empty), to disk; false (the
    // problems told) when one could not be.
    static bool forceToDisk(
        const QList<QString> &files, const QString &folder, QList<QString> *problems)
    {
        bool forced = true;
        auto force = [&](const QString &path) {
            if (DiskWrite::syncPath(path))
                return;
            forced = false;
            problems->append(QStringLiteral("%1 could not be forced to disk: %2")
                                 .arg(QFileInfo(path).fileName(), qt_error_string(errno)));
        };
        for (const QString &path : files) {
            if (!path.isEmpty() && QFileInfo::exists(path))
                force(path);
        }
        if (!folder.isEmpty())
            force(folder);
        return forced;
    }

    // Writes the journal's waiting lines (every accepted annotation's, also after another file
    // failed: it is still written to the EDF files) and keeps its room ahead of what was
    // promised. A journal that cannot take its lines, or whose room cannot grow, ends the
    // recording: no annotation is then answered true that it could not keep, and the room
    // already reserved takes every one that was. Lines it could not take are told at once, also
    // when another file failed first.
    void writeJournal()
    {
        const qint64 lostBefore = journal->lost();
        QString why;
        if (journal->write(&why))
            return;
        if (journal->lost() > lostBefore)
            qCCritical(lcEngine).noquote()
                << "RECORD: ANNOTATIONS NOT WRITTEN INTO THE JOURNAL:" << markPath << "-"
                << journal->lost() - lostBefore << "annotation(s) -" << why;
        fail(markPath, why);
    }

    bool appendLog(const QByteArray &bytes)
    {
        if (!pass(logPath))
            return false;
        return writeLog(bytes);
    }

    // After another file failed, the log still takes the lines that say so.
    void appendLogAfterFailure(const QByteArray &bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failedPath == logPath || logPath.isEmpty())
                return;
        }
        if (gate && !gate(logPath).isEmpty())
            return;
        QString why;
        if (appendBytes(logPath, bytes, &why) && bytes.contains("\tRecordError\t"))
            failureInLog = true;
    }

    bool writeLog(const QByteArray &bytes)
    {
        QString why;
        if (!appendBytes(logPath, bytes, &why)) {
            fail(logPath, why);
            return false;
        }
        return true;
    }

    // Appends whole lines to the text file at path straight through the system (DiskWrite); a
    // write that fails leaves the file as it was, never half a line. False with the reason.
    static bool appendBytes(const QString &path, const QByteArray &bytes, QString *why)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *why = file.errorString();
            return false;
        }
        const qint64 end = file.size();
        if (DiskWrite::writeAt(file.handle(), path, end, bytes.constData(), bytes.size()))
            return true;
        *why = qt_error_string(errno);
        file.resize(end);
        return false;
    }

    // Before a file of the recording is opened: a new one is noted in created (removed again
    // should the open fail). Once the opener has given up (the caller was told the start
    // failed), false: such a start makes nothing more.
    bool claim(const QString &path, QList<QString> *created)
    {
        if (abandonedNow()) {
            fail(path, QStringLiteral("the start was given up before the file was made"));
            return false;
        }
        struct stat status = {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            created->append(path);
        return true;
    }

    // The names whose earlier files a start of setup replaces (the log is added to).
    static QList<QString> replacedNames(const Setup &setup)
    {
        const QString &base = setup.basePath;
        QList<QString> names {base + QStringLiteral(".edf")};
        if (setup.raw)
            names.append(base + QStringLiteral(".raw.bdf"));
        if (setup.tdf)
            names.append(base + QStringLiteral(".tdf"));
        if (setup.kvd)
            names.append(base + QStringLiteral(".kvd"));
        if (setup.spectrum)
            names.append(base + QStringLiteral(".spectrum"));
        return names;
    }

    // Before the start makes a file: what an earlier recording of the name left is looked at
    // (what would refuse the start refuses it now, with nothing changed) and the files the start
    // replaces are set aside, so that it never writes into them; discard() puts them back.
    bool setEarlierFilesAside(const Setup &setup)
    {
        const QString log = setup.basePath + QStringLiteral(".log");
        earlier = std::make_unique<EarlierFiles>(replacedNames(setup), log);
        QString path;
        QString why;
        if (!earlier->look(&path, &why)) {
            fail(path, why);
            return false;
        }
        struct stat status = {};
        if (::stat(QFile::encodeName(log).constData(), &status) == 0)
            logSizeBefore = qint64(status.st_size);
        if (abandonedNow())
            return false;
        if (!earlier->setAside(&path, &why)) {
            fail(path, why);
            return false;
        }
        return true;
    }

    // Once every file is open and the log took its first lines: the start is taken unless the
    // opener gave up meanwhile, and the earlier files it set aside go. Past this point a start
    // given up (the disk held the removal) can no longer put them back.
    bool commit()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (abandoned)
                return false;
            replacing = true;
        }
        earlier->letGo();
        return !abandonedNow();
    }

    bool abandonedNow() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return abandoned;
    }

    // Opens every file of setup; false with the reason kept as the failure.
    bool openAll(const Setup &setup, const QByteArray &logBytes, QList<QString> *created)
    {
        const QString &base = setup.basePath;
        const int rate = int(setup.rate);
        const QString folder = QFileInfo(base).absolutePath();
        if (!pass(folder))
            return false;
        if (!QDir().mkpath(folder)) {
            fail(folder, QStringLiteral("the folder cannot be created"));
            return false;
        }
        // Marks the files as being written until closeAll: only such files are ever repaired. A
        // start already given up leaves no mark either.
        if (abandonedNow())
            return false;
        QString markError;
        markPath = RecordingMark::pathFor(base);
        if (!journal->create(base, &markError)) {
            fail(markPath, markError);
            return false;
        }
        if (!setEarlierFilesAside(setup))
            return false;
        // The EDF files hold room for their header and first record from the start: a file
        // that could not take them would lose every annotation answered true (the journal
        // puts them back only into a file that exists). A disk without that room refuses the
        // start.
        const QString edfPath = base + QStringLiteral(".edf");
        if (!pass(edfPath) || !claim(edfPath, created))
            return false;
        edf = std::make_unique<EDFWriter>(edfPath, setup.names, rate, setup.prefilters);
        edf->takeStartTime();
        if (!edf->isFileOpen() || !edf->reserveFirstRecord()) {
            fail(edfPath, edf->errorString());
            return false;
        }
        if (setup.raw) {
            const QString path = base + QStringLiteral(".raw.bdf");
            if (!pass(path) || !claim(path, created))
                return false;
            rawEdf = std::make_unique<EDFWriter>(path, setup.names, rate, QMap<QString, float>());
            if (!rawEdf->isFileOpen() || !rawEdf->reserveFirstRecord()) {
                fail(path, rawEdf->errorString());
                return false;
            }
        }
        journal->reserveAhead();
        if (setup.startMs > 0) {
            const QDateTime start = QDateTime::fromMSecsSinceEpoch(setup.startMs);
            edf->setStartDateTime(start);
            if (rawEdf)
                rawEdf->setStartDateTime(start);
        }
        if (setup.tdf) {
            const QString path = base + QStringLiteral(".tdf");
            if (!pass(path) || !claim(path, created))
                return false;
            tdfPath = path;
            tdf = std::make_unique<TextDataFile>(path);
            if (!tdf->openForWrite(setup.names, setup.rate, setup.tdfExtra)) {
                // The text data file is optional: the recording goes on without it.
                qCWarning(lcEngine).noquote()
                    << "RECORD: TEXT DATA FILE NOT OPENED, GOING ON WITHOUT:" << tdf->lastError();
                tdf.reset();
            }
        }
        if (setup.kvd) {
            const QString path = base + QStringLiteral(".kvd");
            if (!pass(path) || !claim(path, created))
                return false;
            kvd = std::make_unique<KVDWriter>();
            kvd->start(path, setup.names, setup.algorithms, true);
            if (!QFileInfo::exists(path)) {
                fail(path, QStringLiteral("the file cannot be created"));
                return false;
            }
        }
        if (setup.spectrum) {
            const QString path = base + QStringLiteral(".spectrum");
            if (!pass(path) || !claim(path, created))
                return false;
            spectrum = std::make_unique<SpectrumFile>(path);
            spectrum->setWriteSettings(setup.names, setup.rate, setup.frequencyStep,
                setup.windowSeconds, float(setup.spectrumIntervalMs) / 1000.0f, setup.taperPercent);
            if (!spectrum->startRecord()) {
                fail(path, QStringLiteral("the file cannot be created"));
                return false;
            }
        }
        // The first log lines are written now: a disk without room shows here, before the
        // recording is said to run.
        logPath = base + QStringLiteral(".log");
        if (!pass(logPath) || !claim(logPath, created))
            return false;
        return writeLog(logBytes);
    }

    // After a failed open: every writer closed (the EDF files with nothing more written), the
    // files this open created removed, the log cut back to its earlier lines and the earlier
    // files set aside put back. Empty, or what could not be put back (the mark then stays, so
    // that the start-up repair puts it back).
    QString discard(const QList<QString> &created)
    {
        // Completing the EDF files would leave a header and a record of zeros: they let go of
        // their files as they are.
        if (edf)
            edf->discard();
        edf.reset();
        if (rawEdf)
            rawEdf->discard();
        rawEdf.reset();
        if (tdf)
            tdf->close();
        tdf.reset();
        if (kvd)
            kvd->stopWriting();
        kvd.reset();
        spectrum.reset();
        for (const QString &path : created)
            QFile::remove(path);
        if (logSizeBefore >= 0 && !logPath.isEmpty()
            && ::truncate(QFile::encodeName(logPath).constData(), off_t(logSizeBefore)) != 0)
            qCWarning(lcEngine).noquote()
                << "RECORD: THE LOG KEEPS THE LINES OF A START REFUSED:" << logPath << "-"
                << qt_error_string(errno);
        QString path;
        QString why;
        if (earlier && !earlier->putBack(&path, &why)) {
            journal->keep();
            return failureText(path, why);
        }
        journal->remove();
        return {};
    }
};

RecordingFiles::RecordingFiles(const Setup &setup, Gate gate, std::shared_ptr<Events> events)
    : m_setup(setup)
    , m_files(std::make_shared<Files>())
    , m_writer(std::chrono::milliseconds(0))
{
    m_files->gate = std::move(gate);
    m_files->events = std::move(events);
}

RecordingFiles::~RecordingFiles() = default;

bool RecordingFiles::open(
    const QList<QString> &logLines, std::chrono::milliseconds timeout, QString *error)
{
    QByteArray logBytes;
    for (const QString &line : logLines)
        logBytes += line.toUtf8() + "\r\n";
    m_writer.postAlways([files = m_files, setup = m_setup, logBytes] {
        QList<QString> created;
        // Given up by the caller (too late, and said so): the files go again all the same.
        const bool opened = files->openAll(setup, logBytes, &created) && files->commit();
        const QString notPutBack = opened ? QString() : files->discard(created);
        {
            std::lock_guard<std::mutex> lock(files->mutex);
            files->opened = true;
            if (!opened) {
                files->openError = files->failure;
                if (!notPutBack.isEmpty())
                    files->openError += QStringLiteral("; ") + notPutBack;
                files->closed = true;
            }
        }
        files->changed.notify_all();
        if (!opened)
            files->tell();
    });
    std::unique_lock<std::mutex> lock(m_files->mutex);
    if (!m_files->changed.wait_for(lock, timeout, [this] { return m_files->opened; })) {
        // The open puts back the files an earlier recording left once the disk answers; only
        // those it had begun to remove when the wait ran out can no longer be held back.
        m_files->abandoned = true;
        *error = QStringLiteral("the disk did not answer within %1 ms while opening %2")
                     .arg(timeout.count())
                     .arg(m_setup.basePath);
        if (m_files->replacing)
            *error += QStringLiteral("; the files an earlier recording left under this name may "
                                     "have been replaced");
        return false;
    }
    *error = m_files->openError;
    return error->isEmpty();
}

namespace {
// Marks the writer thread busy while an operation runs, for busyMs().
class BusyMark
{
public:
    explicit BusyMark(std::atomic<qint64> &since)
        : m_since(since)
    {
        m_since.store(std::max<qint64>(Clock::current()->monotonicMs(), 1));
    }
    ~BusyMark() { m_since.store(0); }
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;

private:
    std::atomic<qint64> &m_since;
};
} // namespace

bool RecordingFiles::post(std::function<void(Files &)> task)
{
    return m_writer.post([files = m_files, task = std::move(task)] {
        if (files->failed.load())
            return;
        BusyMark busy(files->busySince);
        task(*files);
    });
}

qint64 RecordingFiles::busyMs() const
{
    const qint64 since = m_files->busySince.load();
    return since > 0 ? std::max<qint64>(Clock::current()->monotonicMs() - since, 0) : 0;
}

bool RecordingFiles::writeBlocks(std::shared_ptr<const RecordingBatch> batch)
{
    return post([batch = std::move(batch)](Files &files) {
        const QList<QList<float>> &filtered = files.filteredBlock;
        const QList<QList<float>> &raw = files.rawBlock;
        for (qsizetype b = 0; b < batch->blockCount(); ++b) {
            batch->blockInto(b, files.filteredBlock, files.rawBlock);
            if (files.edf && files.pass(files.edf->path())) {
                files.edf->writeData(filtered);
                if (!files.edf->errorString().isEmpty()) {
                    files.fail(files.edf->path(), files.edf->errorString());
                    return;
                }
                if (!filtered.isEmpty())
                    files.accepted += filtered.first().size();
            }
            if (files.rawEdf && files.pass(files.rawEdf->path())) {
                files.rawEdf->writeData(raw);
                if (!files.rawEdf->errorString().isEmpty()) {
                    files.fail(files.rawEdf->path(), files.rawEdf->errorString());
                    return;
                }
            }
            if (files.tdf && files.pass(files.tdfPath) && !files.tdf->writeMultiSamples(filtered)) {
                files.fail(files.tdfPath, files.tdf->lastError());
                return;
            }
            if (files.failed.load())
                return;
        }
    });
}

bool RecordingFiles::writeSpectra(const QList<QList<float>> &spectra, qint64 now)
{
    return post([spectra, now](Files &files) {
        if (files.spectrum && files.pass(files.spectrum->path())
            && !files.spectrum->addData(spectra, now))
            files.fail(files.spectrum->path(), QStringLiteral("the spectra could not be written"));
    });
}

bool RecordingFiles::writeKvdRow(const QList<QPair<QString, QVariant>> &cells)
{
    return post([cells](Files &files) {
        if (!files.kvd || !files.pass(files.kvd->path()))
            return;
        const int row = files.kvd->count();
        for (const auto &cell : cells)
            files.kvd->setValue(row, cell.first, cell.second);
        if (!files.kvd->writeLastLine())
            files.fail(files.kvd->path(), files.kvd->errorString());
    });
}

bool RecordingFiles::pause()
{
    return post([](Files &files) {
        if (files.edf)
            files.edf->pauseRecord();
        if (files.rawEdf)
            files.rawEdf->pauseRecord();
    });
}

bool RecordingFiles::resume()
{
    return post([](Files &files) {
        if (files.edf)
            files.edf->continueRecord();
        if (files.rawEdf)
            files.rawEdf->continueRecord();
    });
}

bool RecordingFiles::annotate(
    const QString &text, qint64 onsetMs, qint64 durationMs, bool alsoRaw, const QString &logLine)
{
    // The EDF writer takes int ms: an onset past 24.8 days is kept at its end rather than
    // turned negative.
    const int onset = int(std::min<qint64>(onsetMs, std::numeric_limits<int>::max()));
    const int duration = int(std::min<qint64>(durationMs, std::numeric_limits<int>::max()));
    if (m_files->waitingAnnotations.fetch_add(1) >= maxWaitingAnnotations) {
        m_files->waitingAnnotations.fetch_sub(1);
        return false;
    }
    // The annotation's line, then where the writer puts it (an onset below 0 never reaches
    // here; a duration below 0 is none), both in one write, for readers of the log. Its line in
    // the journal (every annotation with a log line: all but the engine's filter notes) is what
    // the start-up repair puts it back from: the log takes any client's lines, the journal only
    // the program's.
    QByteArray line;
    bool journalLow = false;
    if (!logLine.isEmpty()) {
        line = logLine.toUtf8() + "\r\n"
            + RecordingLogLine::format(RecordingLogLine::timeOf(logLine),
                RecordingLogLine::positionType,
                RecordingLogLine::position(onset, std::max(duration, 0)))
                  .toUtf8()
            + "\r\n";
        // Waits for the writer thread in the journal, which writes every waiting line at once.
        if (!m_files->journal->take(
                RecordingJournal::line(onset, std::max(duration, 0), text), &journalLow)) {
            m_files->waitingAnnotations.fetch_sub(1);
            return false;
        }
    }
    // Queued past the blocks' bound, and taken with the next batch rather than waking the
    // writer thread for each, unless the journal's room should grow.
    m_writer.postAlways(
        [files = m_files, text, onset, duration, alsoRaw, line = std::move(line)] {
            files->waitingAnnotations.fetch_sub(1);
            BusyMark busy(files->busySince);
            // Accepted, so kept, whatever file failed before it was written: its lines go to
            // the log while the log takes lines and to the journal, and the EDF files, open all
            // along, keep it
            // until their close, which completes them as far as the disk allows and names what
            // it could not (a log that cannot take the line, its folder renamed or gone, ends
            // the recording).
            if (!line.isEmpty()) {
                if (files->failed.load())
                    files->appendLogAfterFailure(line);
                else
                    files->appendLog(line);
                files->writeJournal();
            }
            if (files->edf)
                files->edf->addAnnotation(text, onset, duration);
            if (alsoRaw && files->rawEdf)
                files->rawEdf->addAnnotation(text, onset, duration);
        },
        journalLow);
    return true;
}

bool RecordingFiles::appendLog(const QString &line, bool pastBound)
{
    auto task = [files = m_files, bytes = line.toUtf8() + "\r\n"] {
        BusyMark busy(files->busySince);
        if (files->failed.load())
            files->appendLogAfterFailure(bytes);
        else
            files->appendLog(bytes);
    };
    if (!pastBound)
        return m_writer.post(std::move(task));
    m_writer.postAlways(std::move(task));
    return true;
}

void RecordingFiles::close()
{
    m_files->closing = true;
    // Also after a failure: what was written is completed as far as the disk allows.
    m_writer.postAlways([files = m_files] { files->closeAll(); });
}

void RecordingFiles::startSavingJournal()
{
    m_files->journal->startSave();
}

QString RecordingFiles::journalSaved(
    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait)
{
    const QString journalName = QFileInfo(RecordingMark::pathFor(m_setup.basePath)).fileName();
    return m_files->journal->waitSaved(deadline).text(journalName, wait);
}

bool RecordingFiles::waitClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_files->mutex);
    return m_files->changed.wait_for(lock, timeout, [this] { return m_files->closed; });
}

bool RecordingFiles::isClosed() const
{
    std::lock_guard<std::mutex> lock(m_files->mutex);
    return m_files->closed;
}

QList<QString> RecordingFiles::closeProblems() const
{
    std::lock_guard<std::mutex> lock(m_files->mutex);
    return m_files->closeProblems;
}

QString RecordingFiles::failure() const
{
    std::lock_guard<std::mutex> lock(m_files->mutex);
    return m_files->failure;
}

qint64 RecordingFiles::acceptedSamples() const
{
    return m_files->accepted.load();
}

QList<QString> RecordingFiles::paths() const
{
    {
        std::lock_guard<std::mutex> lock(m_files->mutex);
        if (m_files->closed)
            return m_files->closedPaths;
    }
    const QString &base = m_setup.basePath;
    QList<QString> paths {base + QStringLiteral(".edf")};
    if (m_setup.raw)
        paths.append(base + QStringLiteral(".raw.bdf"));
    if (m_setup.spectrum)
        paths.append(base + QStringLiteral(".spectrum"));
    paths.append(base + QStringLiteral(".log"));
    if (m_setup.kvd)
        paths.append(base + QStringLiteral(".kvd"));
    return paths;
}

float RecordingFiles::durationSeconds() const
{
    std::lock_guard<std::mutex> lock(m_files->mutex);
    if (m_files->closed)
        return m_files->durationSeconds;
    return m_setup.rate > 0 ? float(double(m_files->accepted.load()) / double(m_setup.rate)) : 0;
}
