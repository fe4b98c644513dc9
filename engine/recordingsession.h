#pragma once

#include "engine/recordingwriter.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

// The recording side of one engine: the switches, the writers of the open recording (EDF+ of
// the filtered montage, BDF+ of the unfiltered one, text data, KVD table, spectrum file), the
// recording's log file, the files a client adds, and the log items kept while no recording is
// open. A recording's files share one base path B: B.edf, B.raw.bdf, B.tdf, B.kvd, B.spectrum,
// B.log and B.<suffix>.
//
// Paths: the base path and an added file's suffix come from outside (the API); both are
// checked so that no file of a recording lands outside the data folder.
//
// The files are written on a thread of their own (RecordingWriter): the pipeline only hands each
// block over, so a slow disk never holds it up. Every file operation runs there in the order it
// was asked for; the state the callers see (open, paused, samples written, duration, onsets)
// is kept here and never waits for the disk. Only close() waits, for the files to be complete.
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

    // Opens the writers as switched on; the EDF file always (its recording clock starts now).
    // lastRecordFile becomes the base path, the added files are forgotten. A file that cannot
    // be opened is reported in the debug output; the text data file is then dropped.
    void open(const Setup &setup, int spectrumIntervalMs);
    bool isOpen() const { return m_open; }
    bool isPaused() const { return m_paused; }
    bool recordsRaw() const { return m_open && m_raw; }
    bool hasKvd() const { return m_open && m_kvdOn; }

    // Hands one block (filtered and raw montage channels, uV) to the files unless paused;
    // returns the EDF duration in whole seconds (-1 when nothing was written).
    int writeBlock(const QList<QList<float>> &filtered, const QList<QList<float>> &raw);
    // The spectra of one step at most once per interval, unless paused.
    void writeSpectra(const QList<QList<float>> &spectra, qint64 now);
    // One KVD row: cells by column name (columns not named hold 0), unless paused.
    void writeKvdRow(const QList<QPair<QString, QVariant>> &cells);

    // Pauses the EDF writers; false when not open or already paused.
    bool pause(qint64 now);
    // Continues; false when not open or not paused. length: the pause as "12.3s".
    bool resume(qint64 now, QString *length);
    // Where the next sample lands in the EDF file (ms from its start, by the samples written):
    // the place of a gap, whatever the wall clock did meanwhile.
    int samplePositionMs() const;
    // Adds an annotation to the EDF file (and the BDF+ file with alsoRaw) at onset ms (-1: the
    // current sample position) lasting duration ms (-1: none). Returns the onset; -1 when no
    // recording is open.
    int annotate(const QString &text, int onsetMs, int durationMs, bool alsoRaw);

    // Closes every writer, once the files hold everything handed over, and returns the paths in
    // the order .edf, .raw.bdf, .spectrum, .log, .kvd, added files; duration: the EDF file's
    // seconds. Empty when none is open.
    QList<QString> close(float *durationSeconds);

    // Appends one log line to B.log; false when no recording is open. The line is written in
    // order with the files (a failure to write it is reported in the debug output).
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

    bool rawEdfSwitch = false;
    bool tdfSwitch = false;
    bool kvdSwitch = true;
    bool spectrumSwitch = false;

private:
    struct Files; // the writers; touched only by tasks on m_writer's thread
    using BlockPair = QPair<QList<QList<float>>, QList<QList<float>>>; // filtered, raw

    // Blocks go to the writer thread in batches, so a block of a few samples costs no task.
    static constexpr int blocksPerTask = 16;
    void flushBlocks();
    // Queues a file operation behind the blocks handed over so far.
    void post(std::function<void()> task);

    bool m_open = false;
    bool m_raw = false;
    bool m_kvdOn = false;
    bool m_spectrumOn = false;
    bool m_paused = false;
    qint64 m_pauseTime = 0;
    qint64 m_lastSpectrumWrite = 0;
    int m_spectrumIntervalMs = 1000;
    float m_rate = 0;
    qint64 m_samplesWritten = 0; // per channel, into the EDF file
    QString m_lastRecordFile;
    QList<QString> m_addedFiles;
    QList<PendingItem> m_pending;
    std::shared_ptr<Files> m_files; // of the open recording
    QList<BlockPair> m_batch; // blocks not yet handed to the writer thread
    RecordingWriter m_writer; // last: its thread ends before the rest goes
};
