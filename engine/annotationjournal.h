#pragma once

#include "signal/recordingmark.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// The journal of one recording's accepted annotations, kept in its mark (RecordingMark, in the
// layout of RecordingJournal): the room on the disk promised to every annotation answered true,
// its lines waiting in memory until they are written, and their writing.
//
// The lines that wait are written together, in one write: where a single write takes
// milliseconds (a full btrfs, writing into reserved room) one write per line would leave the
// journal seconds behind a flood of answers. Every line answered true is either in the journal,
// waiting for the next write, inside a write the disk has not completed, or counted as lost
// with the reason (its write failed): startSave() writes what waits from a thread of its own
// once the recording's writer thread can no longer be waited for, and waitSaved() tells which
// lines the journal still lacks and why. A write the disk takes in part keeps the whole lines that
// reached the file; only the others are lost, and the next write goes on after them, so the lines
// stay in the order they were answered.
//
// Threads: take() from the thread that answers the annotations (one at a time: the engine's
// lock); create(), reserveAhead(), write(), keep() and remove() from the recording's writer
// thread; startSave() and waitSaved() from one other thread; the counts from any thread. The
// mark is touched only under a lock of its own, so the save and the writer thread never write it
// at once.
class AnnotationJournal : public std::enable_shared_from_this<AnnotationJournal>
{
public:
    // The room kept ahead of the bytes promised: half as much again, within these bounds, grown
    // once less than half of it is left, so that a flood of annotations does not wait for it on
    // a disk that keeps up. Beyond the smallest, never more than a sixteenth of the disk's free
    // space: on a nearly full disk the recording's own files keep the rest.
    static constexpr qint64 minHeadroom = 4 * 1024;
    static constexpr qint64 maxHeadroom = 1024 * 1024;
    static constexpr qint64 freeShare = 16;

    // Writer thread: makes the mark of basePath with the journal's head and the smallest room
    // (RecordingMark::create). False with the reason; nothing is then left.
    bool create(const QString &basePath, QString *error);
    // Writer thread, after create(): up to the largest headroom more where the disk has room to
    // spare, so that annotations that come while the disk is slow need not wait for the room to
    // grow. A disk that does not give it keeps the smallest.
    void reserveAhead();

    // Promises room in the journal for line (RecordingJournal::line) and queues it for the next
    // write(); false (nothing promised or queued) when the disk holds no room for it. *low: the
    // writer thread should write and grow the room soon.
    bool take(const QByteArray &line, bool *low);

    // Writer thread: writes every line waiting, in one write, then grows the room when less
    // than half the headroom is left. False with the reason when not every line could be written
    // (those that did not reach the file whole are counted as lost) or the room cannot grow (the
    // disk is full: the room reserved still takes every line answered for).
    bool write(QString *why);

    // The lines answered true that are not in the journal, by why.
    struct Unsaved
    {
        qint64 held = 0; // inside a write the disk has not completed: it may still keep them
        qint64 behind = 0; // waiting behind such a write: lost when the program ends first
        qint64 failed = 0; // their write failed: lost
        QString failure; // the system's reason for the last failed write
        bool isEmpty() const { return held == 0 && behind == 0 && failed == 0; }
        // For the program's log: one "N ANNOTATION(S) ANSWERED TRUE ..." part per kind, joined
        // by "; "; wait: how long the save was waited for. Empty when every line is in the
        // journal.
        QString text(const QString &journalName, std::chrono::milliseconds wait) const;
    };

    // Starts writing every line still waiting from a thread of its own (the writer thread, or
    // this write, may be held by a disk that does not answer); nothing to start when no line
    // waits or is being written. Several journals are so saved side by side: start each, then
    // wait for each.
    void startSave();
    // After startSave(): waits for its write until deadline at most. What the journal lacks
    // then: nothing when every line answered true is in it. Lines whose write the disk still
    // holds are not known to be lost (a frozen file system completes it once thawed, the process
    // kept until then); lines behind such a write are lost when the process ends before it
    // completes.
    Unsaved waitSaved(std::chrono::steady_clock::time_point deadline);

    // Writer thread, at the close: the mark goes (every file is whole and on the disk), or it
    // stays, forced to disk with its journal, and is let go for the start-up repair. keep():
    // false with errno set when it could not be forced to disk.
    void remove();
    bool keep();

    // Lines answered true that could not be written (any thread).
    qint64 lost() const { return m_lost.load(); }
    // Why the last lines were lost; empty while none were.
    QString lostReason() const;

private:
    qint64 headroomFor(qint64 wanted) const;
    // With m_markMutex held: writes the lines waiting; false with the reason (those that did
    // not reach the file whole counted lost).
    bool writeWaitingLocked(QString *why);
    bool hasLinesToWrite() const;

    struct Saving; // whether the write startSave() began has ended
    std::shared_ptr<Saving> m_saving; // of the last startSave(); none when nothing was to write

    QString m_path;
    std::mutex m_markMutex; // held while the mark is written, grown, forced to disk or removed
    RecordingMark m_mark; // guarded by m_markMutex

    // Guards m_waiting, m_waitingLines, m_linesInWrite and m_lostReason, and every change of
    // m_written and m_lost, so that waitSaved() sees each line in one place.
    mutable std::mutex m_waitingMutex;
    QByteArray m_waiting; // lines answered true, not yet written
    qint64 m_waitingLines = 0;
    qint64 m_linesInWrite = 0; // taken from m_waiting by the write running now
    QString m_lostReason;

    // The journal's bytes answered for (written or waiting), never more than the room the disk
    // holds for it: an annotation answered true always finds room in the journal.
    std::atomic<qint64> m_promised {0};
    std::atomic<qint64> m_room {0};
    std::atomic<qint64> m_ahead {minHeadroom}; // the headroom the room last grew to
    std::atomic<qint64> m_written {0};
    std::atomic<qint64> m_lost {0};
};
