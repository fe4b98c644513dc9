#pragma once

#include "app/recordssync/recordfile.h"
#include "app/recordssync/recordscan.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class BoundedFetch;
class Clock;
class WkBackgroundThread;
class WkTimer;

struct RecordsSyncOptions
{
    // Pause of the scan thread after each cycle.
    int scanPauseMs = 5000;
    // Period of the upload timer.
    int uploadTickMs = 1000;
    // After a failed check or upload the next attempt waits firstRetryMs, doubled with each
    // further failure up to maxRetryMs; a success starts again from the first.
    int firstRetryMs = 5000;
    int maxRetryMs = 300000;
    // Where the back-off reads the time (its monotonic clock); null: Clock::current().
    std::shared_ptr<const Clock> clock;
    // The base paths of the recordings being made now (the engines know them); they are neither
    // offered nor uploaded. Called on the scan and encoder threads; null: none.
    std::function<QStringList()> openRecordings;
    // Seam: called on the reader thread before a check reply is read (a test holds it there to
    // see the GUI thread run on meanwhile).
    std::function<void()> checkReadGate;
};

// Copies finished recordings of the data folder to the online service: a scan thread finds the
// recordings that carry a user's GUID (RecordScan), the service is asked which of them it lacks
// (the check), and those are uploaded one at a time, each as a form of Base64 files. A recording
// still being made (one the engines have open, or one whose unfinished-recording mark is still
// beside its files) is neither offered nor uploaded: the scan after it stops finds it whole.
//
// The cycle: while no check has been answered, each tick of the upload timer asks for a scan;
// the scan runs on the scan thread (every scanPauseMs it looks whether one was asked for), and
// the next tick sends its check; once a check is answered, each tick uploads the next queued
// item. While uploading is off no tick runs: a check that became due waits until it is on.
// Later scans come only from requestScan (the model asks after each recording); their check
// sends every recording found so far and new unsynced items join the queue.
//
// Failures: a check that fails (no reply, time-out, an error status, a reply that is not the
// expected JSON or is larger than HttpHelper::MaxReplyBytes) counts as unanswered, so the ticks
// ask for it again after the back-off of the options. An upload the service answers without
// confirming it (a JSON object whose "result" is true) is counted bad once and not sent again
// while the program runs; one that did not reach the service or that it failed on (no reply, a
// time-out, a 5xx) goes back to the end of the queue and waits the back-off. An unsynced item that
// names no scanned recording (or is malformed) is taken from the queue without sending anything.
//
// Threads: construction, destruction, setUploadEnabled, the timer, the check and the upload run
// on the GUI thread (the object's thread), which never waits: both requests are asynchronous
// (each read through BoundedFetch, so its reply is bounded in size and in time), the files
// of an upload are read and encoded on a worker thread, and a check reply (up to 16 MiB of JSON)
// is parsed on another one, which compares its items with the queue and the handled items
// through sets and stops at the queue's limit: the GUI thread then takes at most
// MaxQueuedItems new items from it. The scan
// thread walks the folder and hashes the ".edf" files. requestScan and isUploadEnabled may be
// called from any thread (the model calls them on node 0's thread). The flags are atomics; the list
// of recordings has one mutex.
//
// With an empty data folder nothing is scanned. At construction ".config" is created in the
// data folder when missing (the leading dot hides it).
class RecordsSync : public QObject
{
    Q_OBJECT
public:
    using Options = RecordsSyncOptions;

    // Limit of the upload queue; unsynced items past it wait for a later check.
    static constexpr int MaxQueuedItems = 10000;
    // The upload's confirmation is a small JSON object; a longer reply is not one.
    static constexpr qint64 MaxUploadReplyBytes = 64 * 1024;

    // Whether an upload reply confirms it: a JSON object whose "result" is true.
    static bool isConfirmation(const QByteArray &body);

    // What the reader thread makes of a check reply.
    struct CheckReading
    {
        bool valid = false; // a reply the service means (see the class comment)
        QStringList fresh; // unsynced items known nowhere, each once, at most the room given
        bool full = false; // more fresh items were named than there was room for
        qsizetype unsynced = -1; // items listed as unsynced; -1: no such list
        qsizetype synced = -1; // items listed as synced; -1: no such list
    };

    // Reads a check reply: the unsynced items that are in none of the known sets, in order and
    // each once, up to room of them (the limit applies before any comparison). Any thread.
    static CheckReading readCheckReply(const QByteArray &body, const QSet<QString> &queued,
        const QSet<QString> &handled, const QString &active, qsizetype room);

    // recordsUrl: the recording endpoint (OnlineService::recordsUrl()); dataFolder: the folder of
    // the recordings. The scan thread is working when the constructor returns; uploading is off
    // until setUploadEnabled(true).
    RecordsSync(const QString &recordsUrl, const QString &dataFolder, QObject *parent = nullptr,
        Options options = {});
    // Stops the timer and the scan thread (cutting its pause short; a scan in progress is
    // finished), waits for a file encoding in progress and abandons the requests in flight.
    ~RecordsSync() override;

    // Starts the upload timer, or stops it: with uploading off no check is sent and no tick
    // does anything; a check or an upload in flight is finished. GUI thread.
    void setUploadEnabled(bool enabled);
    // Any thread.
    bool isUploadEnabled() const { return m_uploadEnabled; }
    // The next scan cycle scans; clearList starts it from an empty list. Any thread.
    void requestScan(bool clearList);

    // --- State (for the model and tests) ---
    // The recordings found so far, in order of discovery (a recording whose ".edf" changed after
    // it was hashed keeps its place with the new checksum). Any thread.
    QList<RecordFile> getFiles() const;
    // Items (GUID, "/", checksum) waiting for upload, and those uploaded. GUI thread.
    QStringList getUploadQueue() const { return m_uploadQueue; }
    QStringList getHandled() const { return m_handled; }
    // A scan, a check or an upload is in progress. GUI thread.
    bool isBusy() const;
    // A check reply was read since the last check request. Any thread.
    bool isCheckAnswered() const { return m_checkAnswered; }
    // A scan has been asked for and not yet begun. Any thread.
    bool isScanRequested() const { return m_scanRequested; }
    // Scans completed. Any thread.
    int scanCount() const { return m_scanCount; }
    QString dataFolder() const { return m_dataFolder; }
    QString recordsUrl() const { return m_recordsUrl; }

public slots:
    // One step of the upload timer. GUI thread; public so that tests can step it by hand.
    void uploadTick();

signals:
    // GUI thread: a check ended; answered when its reply was read.
    void checkFinished(bool answered);
    // GUI thread: an upload ended; good when the service confirmed it.
    void uploadFinished(QString item, bool good);

private:
    void doWork(); // scan thread
    void scanRecords(bool clearList); // scan thread
    void sendCheckRequest();
    void handleCheckReply(BoundedFetch *reply);
    void takeCheckReading(const CheckReading &reading);
    void finishCheck(bool answered);
    void enqueue(const QString &item);
    void markHandled(const QString &item);
    // The recording is still being made (open in an engine, or marked unfinished). Any thread.
    bool isUnfinished(const QString &logPath) const;
    void uploadRecord(const QString &item);
    void dropUnfinishedUpload(const QString &item);
    void postUpload(const QString &item, const QByteArray &body);
    void handleUploadReply(BoundedFetch *reply, const QString &item);
    BoundedFetch *post(const QString &url, const QByteArray &body, qint64 maxReplyBytes);
    void noteFailure(const QString &what);
    void noteSuccess();
    bool retryDue() const;
    void createConfigFolder();

    const QString m_recordsUrl;
    const QString m_dataFolder;
    const Options m_options;
    std::shared_ptr<const Clock> m_clock;

    // Guards m_files: the scan thread appends, the GUI thread reads (a scan may run during an
    // upload).
    mutable QMutex m_filesMutex;
    QList<RecordFile> m_files;
    // Scan thread only: the ".edf" stamp of each entry of m_files when it was hashed.
    QHash<QString, RecordScan::Stamp> m_stamps;

    // GUI thread only. The sets hold the lists' items, for lookups.
    QStringList m_uploadQueue;
    QSet<QString> m_queued;
    QStringList m_handled;
    QSet<QString> m_handledSet;
    QPointer<BoundedFetch> m_checkReply;
    bool m_checkReading = false; // a check reply is being read on the reader thread
    bool m_checkAgain = false; // a scan ended while its predecessor's check was in flight
    bool m_uploadActive = false; // from taking an item until its reply was handled
    QString m_uploadItem;
    int m_failures = 0;
    qint64 m_retryAt = 0; // monotonic ms
    WkTimer *m_uploadTimer = nullptr; // owned (child)

    std::atomic<bool> m_uploadEnabled {false};
    std::atomic<bool> m_checkAnswered {false};
    std::atomic<bool> m_scanRequested {false};
    std::atomic<bool> m_clearBeforeScan {false};
    // Set from the start of a scan until its check has been taken up on the GUI thread.
    std::atomic<bool> m_scanBusy {false};
    // A scan has ended; the next tick sends its check.
    std::atomic<bool> m_checkDue {false};
    std::atomic<int> m_scanCount {0};

    // Reads and encodes the files of an upload; one at a time.
    QThreadPool m_encoder;
    // Reads check replies; one at a time.
    QThreadPool m_reader;
    // Last: it stops first, before anything its scans touch goes.
    std::unique_ptr<WkBackgroundThread> m_scanThread;
};
