#pragma once

#include "engine/recordingbatch.h"
#include "engine/recordingwriter.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// The files of one recording and the thread that writes them (a RecordingWriter of its own, so a
// recording whose disk hangs never holds up the next one). Every file operation runs on that
// thread in the order it was asked for; callers only queue them and never wait for the disk
// except where they say how long (open(), waitClosed()).
//
// Failures: the first file that cannot be opened or written ends the writing (no more blocks,
// rows or spectra are written, so a full disk gives one report, not one per block); failure()
// then names the file and the system's reason, and the events' notify is called once on the
// writer thread. An annotation accepted before the caller learnt of it is still kept: its lines
// go to the log while the log takes lines and to the journal, and it goes to the EDF files,
// whose close completes them as far as the disk allows. A queue that reaches its bound (the disk
// cannot keep up) refuses the operation: the caller stops the recording. What was accepted before
// is written once the disk lets it, and close() always follows it.
//
// While the files are written they carry a RecordingMark (B.recording~), made before the first
// file and removed once close() completed them and forced them and their folder to disk (fsync):
// a mark left behind asks the start-up repair to look at this recording (EDFRepair); files
// without one are never touched. The mark also stays when a file could not be completed at the
// close (a write the stop drained, a close or a sync failed) or the EDF file lacks annotations
// (its close-time copy with room for them failed; the repair puts back those the journal holds),
// and is then forced to disk with its journal. A failure while the recording ran ended it with
// its files cut back to what they hold whole: that alone does not keep the mark.
//
// The mark carries the journal of the accepted annotations (AnnotationJournal): every annotation
// with a log line gets a line there, with the onset and duration the EDF writer took, before the
// writer takes it; the lines that wait are written together, so the journal keeps up with a flood
// of annotations where a write takes milliseconds, and startSavingJournal() writes what still waits
// when the writer thread is left to a disk that holds it. Clients write into the log (any type, any
// text), never into the journal, so the start-up repair puts back what the journal holds and
// nothing else. The journal's room is reserved on the disk ahead of its lines, beyond its smallest
// never more than a sixteenth of the disk's free space (the recording's own files keep the rest):
// an annotation is answered true only when its line has room, and a journal whose room cannot grow
// (the disk is full) ends the recording while that room still takes every line answered for. A
// journal that cannot take a line fails the recording as the log would.
//
// The mark is made only under a name no other mark has (RecordingMark::create): a start of a
// name whose recording is unfinished (being written, or waiting for its repair) is refused and
// changes none of its files.
//
// Seam: a gate, when set, is called on the writer thread with a file's path before every
// operation on it; it may block (a hung disk) and a non-empty text fails the operation with that
// reason (a full disk).
//
// Threads: the members from any thread (the engine calls them under its lock).
class RecordingFiles
{
public:
    using Gate = std::function<QString(const QString &path)>;

    // Told when a recording's file fails or its files are complete. notify runs on a writer
    // thread with mutex held; whoever owns it clears notify before it goes away.
    struct Events
    {
        std::mutex mutex;
        std::function<void()> notify;
    };

    // What a recording is opened with. Rate in Hz; spectrum values as the analyser has them.
    struct Setup
    {
        QString basePath;
        qint64 startMs = 0; // the recording's first sample, ms since the epoch; 0: at opening
        QList<QString> names;
        float rate = 0;
        QMap<QString, float> prefilters;
        QMap<QString, QVariant> tdfExtra;
        QList<QString> algorithms;
        bool raw = false; // B.raw.bdf
        bool tdf = false; // B.tdf
        bool kvd = false; // B.kvd
        bool spectrum = false; // B.spectrum
        float frequencyStep = 0; // Hz
        float windowSeconds = 0;
        float taperPercent = 0;
        int spectrumIntervalMs = 1000;
    };

    // Annotations waiting for the writer thread at most (each a few hundred bytes).
    static constexpr int maxWaitingAnnotations = 65536;

    RecordingFiles(const Setup &setup, Gate gate, std::shared_ptr<Events> events);
    // Lets the writer thread finish on its own when it is still busy (a hung disk).
    ~RecordingFiles();
    RecordingFiles(const RecordingFiles &) = delete;
    RecordingFiles &operator=(const RecordingFiles &) = delete;

    // Creates the folder, opens every file and writes logLines (the recording's first log
    // lines, "\r\n" added) to B.log, waiting at most timeout. False with the reason in *error
    // when a file cannot be created or written, or the disk did not answer in time; files this
    // call created are removed again when the disk answered. What an earlier recording of the
    // name left is looked at first (EarlierFiles: what the start could not write or must not
    // open refuses it), and the files it replaces are set aside while it makes its own: a start
    // refused at any step leaves every earlier file as it was (put back once the disk answers,
    // for a start given up), and one taken lets them go.
    bool open(const QList<QString> &logLines, std::chrono::milliseconds timeout, QString *error);

    // File operations; false when the queue is full (nothing is queued). The writer thread holds
    // batch until its blocks are written; nobody else may change it meanwhile.
    bool writeBlocks(std::shared_ptr<const RecordingBatch> batch);
    bool writeSpectra(const QList<QList<float>> &spectra, qint64 now);
    bool writeKvdRow(const QList<QPair<QString, QVariant>> &cells);
    bool pause();
    bool resume();
    // onset and duration in ms (-1: none); a non-empty logLine goes to B.log first, and the
    // annotation then to the journal (one without a log line, the engine's filter note, goes to
    // the EDF files only). Annotations do not count towards the queue's bound (a flood of them
    // must not stop a recording whose disk keeps up) but against their own: false (nothing
    // queued) while maxWaitingAnnotations wait, or while the journal has no room for the line.
    bool annotate(const QString &text, qint64 onsetMs, qint64 durationMs, bool alsoRaw,
        const QString &logLine = {});
    // pastBound: queued even when the queue is full (the last lines of a recording that ends
    // on a failure: why, and its stop).
    bool appendLog(const QString &line, bool pastBound = false);
    // Closes every file once what was accepted is written (never refused).
    void close();
    // True once close() has run on the writer thread (or timeout passed first: false).
    bool waitClosed(std::chrono::milliseconds timeout);
    // For files left to a writer thread that the disk holds, before the process ends: starts
    // writing every journal line of an annotation answered true that still waits, from a thread
    // of its own (AnnotationJournal::startSave), so that the journals of several recordings are
    // saved side by side.
    void startSavingJournal();
    // After startSavingJournal(): waits for it until deadline at most (the end of a wait of
    // wait, which the text names). What the journal lacks then, for the program's log, apart by
    // why: annotations whose write the disk still holds ("ARE NOT YET IN THE JOURNAL": a disk
    // that answers later may still keep them), those behind such a write ("ARE LOST WHEN THE
    // PROGRAM ENDS") and those whose write failed ("ARE LOST", with the system's reason). Empty
    // when the next start's repair puts every one back.
    QString journalSaved(
        std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait);
    bool isClosed() const;

    // Empty while every file is well; else "name: reason". Any thread.
    QString failure() const;
    // Once closed: empty when every file was completed with every annotation it took and forced
    // to disk with its folder; else what was not, one entry per problem naming its file (a
    // failure first, then "B.edf: 23 annotation(s) wait in the recording's journal B.recording~
    // (...); ...", "B.tdf: ..."), which
    // the log also got on a "RecordError" line (a failure the engine logged is not logged
    // again). Any thread.
    QList<QString> closeProblems() const;
    // How long (ms, on the monotonic clock) the file operation that runs now has been running;
    // 0 while none runs. A disk that hangs shows here long before the queue fills. Any thread.
    qint64 busyMs() const;
    // Samples per channel the EDF file took.
    qint64 acceptedSamples() const;
    QString basePath() const { return m_setup.basePath; }
    // After waitClosed(): the paths in the order .edf, .raw.bdf, .spectrum, .log, .kvd and the
    // EDF file's seconds. Before, the paths the recording is writing, in the same order.
    QList<QString> paths() const;
    float durationSeconds() const;

private:
    struct Files; // touched only on the writer thread
    bool post(std::function<void(Files &)> task);

    Setup m_setup;
    std::shared_ptr<Files> m_files; // shared with the tasks, which may outlive this object
    RecordingWriter m_writer; // last: it goes first
};
