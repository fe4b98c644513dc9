#pragma once

#include "engine/recordingfiles.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

// The recording side of one engine: the switches, the open recording's state as the callers see
// it (open, paused, samples handed over, onsets), the files a client adds, and the log items
// kept while no recording is open. A recording's files share one base path B: B.edf, B.raw.bdf,
// B.tdf, B.kvd, B.spectrum, B.log and B.<suffix>; they are written by a RecordingFiles on a
// thread of its own.
//
// Paths: the base path and an added file's suffix come from outside (the API); both are
// checked so that no file of a recording lands outside the data folder.
//
// Nothing here waits for a disk. A recording starts in two steps: prepare() describes its files
// (under the engine lock), the caller opens them without the lock (RecordingFiles::open, a
// bounded wait) and begin() makes them the open recording. end() hands the files back for
// closing; the caller waits for them, again without the lock. A file operation the writer's
// queue refuses (the disk cannot keep up) or a file that failed makes failure() non-empty: the
// engine then ends the recording.
//
// Not thread-safe: the engine uses it under its lock only, from the node thread (the block
// pipeline) and from the GUI thread (stop, log items, annotations, added files), so the order of
// the file operations is the order of the calls and log lines never interleave.
class RecordingSession
{
public:
    // A kept log item: time in ms since the epoch when it was kept.
    struct PendingItem
    {
        qint64 time = 0;
        QString value;
        QString type;
        int duration = 0; // ms
        bool annotation = false; // type "Annotation"
    };

    // What a recording is opened with. Rate in Hz; spectrum values as the analyser has them.
    struct Setup
    {
        QString basePath;
        qint64 startMs = 0; // the recording's first sample, ms since the epoch; 0: at opening
        QString deviceName; // the device whose samples it holds
        bool full = true;
        QList<QString> names;
        float rate = 0;
        QMap<QString, float> prefilters;
        QMap<QString, QVariant> tdfExtra;
        QList<QString> algorithms;
        bool withSpectrum = false; // at least one analyser
        float frequencyStep = 0; // Hz
        float windowSeconds = 0;
        float taperPercent = 0;
    };

    // Items kept longer than this before or after a start are not written at the start.
    static constexpr qint64 pendingWindowMs = 5000;

    RecordingSession();
    // An open recording's files are closed in the background (see RecordingFiles).
    ~RecordingSession();
    RecordingSession(const RecordingSession &) = delete;
    RecordingSession &operator=(const RecordingSession &) = delete;

    // The base path of a recording inside dataFolder: an empty path gives dataFolder followed
    // by fileTime; a relative path is taken inside dataFolder; an absolute one must lie inside
    // it. Empty (refused) when the path leaves the folder, also through a link inside it. An
    // empty dataFolder stands for the current folder.
    static QString basePathInside(
        const QString &dataFolder, const QString &path, const QString &fileTime);
    // True for a suffix that names a file next to the recording: letters, digits, "_", "-" and
    // single dots between them, at most 32 characters (so never a folder or "..").
    static bool acceptsSuffix(const QString &suffix);

    // The files of a recording as switched on (the EDF file always), not yet opened; their
    // failures and completion are told to events.
    std::unique_ptr<RecordingFiles> prepare(const Setup &setup, int spectrumIntervalMs,
        std::shared_ptr<RecordingFiles::Events> events) const;
    // Makes opened files the open recording: lastRecordFile becomes their base path, the added
    // files are forgotten.
    void begin(std::unique_ptr<RecordingFiles> files, const Setup &setup, int spectrumIntervalMs);
    bool isOpen() const { return m_files != nullptr; }
    // Why the blocks of device, with these channels at rate (Hz), cannot join the open recording,
    // whose files hold one device's channels at one rate; empty when they can (the same device
    // as it was, after a reconnection) or no recording is open.
    QString takeoverReason(const QString &device, const QList<QString> &names, float rate) const;
    bool isPaused() const { return m_paused; }
    bool recordsRaw() const { return isOpen() && m_raw; }
    bool hasKvd() const { return isOpen() && m_kvdOn; }
    // Why the open recording cannot go on (a file failed, the disk cannot keep up); empty
    // while it is well.
    QString failure() const;

    // Hands one block (filtered and raw montage channels, uV) to the files unless paused;
    // false when nothing was handed (paused or not open).
    bool writeBlock(const QList<QList<float>> &filtered, const QList<QList<float>> &raw);
    // The EDF file's duration in whole seconds, by the samples its writer took.
    qint64 writtenSeconds() const;
    // True when writeSpectra(.., now) would write (so the caller makes the copies only then).
    bool spectraDue(qint64 now) const;
    // The spectra of one step at most once per interval, unless paused. The writer thread reads
    // them later: they must share no storage that anybody writes again.
    void writeSpectra(const QList<QList<float>> &spectra, qint64 now);
    // One KVD row: cells by column name (columns not named hold 0), unless paused.
    void writeKvdRow(const QList<QPair<QString, QVariant>> &cells);

    // Pauses the EDF writers; false when not open or already paused.
    bool pause(qint64 now);
    // Continues; false when not open or not paused. length: the pause as "12.3s".
    bool resume(qint64 now, QString *length);
    // Where the next sample lands in the EDF file (ms from its start, by the samples handed
    // over): the place of a gap, whatever the wall clock did meanwhile.
    qint64 samplePositionMs() const;
    // Adds an annotation to the EDF file (and the BDF+ file with alsoRaw) at onset ms (-1: the
    // current sample position) lasting duration ms (-1: none), after writing logLine (when not
    // empty) to B.log. Returns the onset; -1 when no recording is open, the recording has failed
    // (failure()), or the annotation cannot be stored: maxAnnotations were taken, or too many
    // wait for the disk (the recording goes on either way).
    qint64 annotate(const QString &text, qint64 onsetMs, qint64 durationMs, bool alsoRaw,
        const QString &logLine = {});
    // The EDF writer keeps every annotation of a recording until its close (some 100 bytes
    // each): a recording takes this many at most.
    static constexpr qint64 maxAnnotations = 1'000'000;
    // How long the file operation running now has been running (ms); 0 while none runs or no
    // recording is open.
    qint64 busyMs() const { return m_files ? m_files->busyMs() : 0; }
    // A file operation that has not completed for this long marks the recording as stalled.
    static constexpr qint64 stallMs = 3000;
    // Why the open recording waits ("the disk has not completed a write for 4 s"); empty while
    // its disk answers.
    QString stall() const;

    // Ends the open recording: queues the closing of its files behind everything handed over
    // and returns them (null when none is open); the caller may wait for them (waitClosed). The
    // added files are returned in addedFiles.
    std::unique_ptr<RecordingFiles> end(QList<QString> *addedFiles);

    // Appends one log line to B.log; false when no recording is open. The line is written in
    // order with the files.
    bool appendLog(const QString &line);
    // Keeps an item for the next start (items older than the window are dropped).
    void keep(const PendingItem &item);
    // The kept items within the window of startTime; the rest are forgotten.
    QList<PendingItem> takePending(qint64 startTime);

    QString lastRecordFile() const { return m_lastRecordFile; }
    // The path B.<suffix> of a file added to the recording, which joins the recording's list;
    // empty without a base path or for a refused suffix. The caller writes the file (outside the
    // engine lock: an added file is small, and the caller must learn whether it was written).
    QString addFile(const QString &suffix);

    // The fault seam of every later recording's files (see RecordingFiles).
    void setGate(RecordingFiles::Gate gate) { m_gate = std::move(gate); }

    bool rawEdfSwitch = false;
    bool tdfSwitch = false;
    bool kvdSwitch = true;
    bool spectrumSwitch = false;

private:
    // Blocks go to the writer thread in batches, so a block of a few samples costs no task.
    static constexpr int blocksPerTask = 16;
    void flushBlocks();
    // Marks the queue's refusal of an operation.
    void refused(bool accepted);

    bool m_raw = false;
    bool m_kvdOn = false;
    bool m_spectrumOn = false;
    bool m_paused = false;
    qint64 m_pauseTime = 0;
    qint64 m_lastSpectrumWrite = 0;
    int m_spectrumIntervalMs = 1000;
    float m_rate = 0;
    QString m_deviceName;
    QList<QString> m_names;
    qint64 m_samplesHanded = 0; // per channel, towards the EDF file
    qint64 m_annotations = 0; // taken by the open recording
    QString m_overflow; // the queue refused an operation
    QString m_lastRecordFile;
    QList<QString> m_addedFiles;
    QList<PendingItem> m_pending;
    // Blocks not yet handed to the writer thread, copied out of the result lists; batches come
    // back to the pool once written.
    std::shared_ptr<RecordingBatchPool> m_batchPool = std::make_shared<RecordingBatchPool>();
    std::shared_ptr<RecordingBatch> m_batch;
    RecordingFiles::Gate m_gate;
    std::unique_ptr<RecordingFiles> m_files; // of the open recording
};
