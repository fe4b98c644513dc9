/*
 * Reserves room in the recording's mark ahead of the journal's bytes, so take() can promise bytes
 * against that room through atomics, without touching the disk, and queue the lines for one append
 * per write(). The mark is touched only under m_markMutex, and the queue and counts only under
 * m_waitingMutex, taken after the mark lock wherever both are held. startSave() runs a last write
 * on a detached thread, and waitSaved() reports which lines are still held, behind or failed.
 */
#include "engine/annotationjournal.h"

#include "foundation/diskwrite.h"
#include "signal/recordingjournal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <utility>

bool AnnotationJournal::create(const QString &basePath, QString *error)
{
    std::lock_guard<std::mutex> writing(m_markMutex);
    m_path = RecordingMark::pathFor(basePath);
    const QByteArray head = RecordingJournal::head();
    // The first room is the head plus the smallest headroom, so the first lines find room before
    // reserveAhead() runs.
    if (!m_mark.create(basePath, error, head, head.size() + minHeadroom))
        return false;
    m_promised.store(head.size());
    m_room.store(m_mark.bodyRoom());
    return true;
}

void AnnotationJournal::reserveAhead()
{
    std::lock_guard<std::mutex> writing(m_markMutex);
    const qint64 ahead = headroomFor(maxHeadroom);
    // Only a granted reservation raises m_ahead; m_room is refreshed either way from what the mark
    // actually holds.
    if (m_mark.reserve(m_promised.load() + ahead))
        m_ahead.store(ahead);
    m_room.store(m_mark.bodyRoom());
}

qint64 AnnotationJournal::headroomFor(qint64 wanted) const
{
    const qint64 free = std::max<qint64>(DiskWrite::freeBytes(m_path), 0);
    // With 3 MiB wanted and 8 MiB free: the clamp gives 1 MiB, the free share 4 KiB + 512 KiB, so
    // 516 KiB. No free space gives minHeadroom.
    return std::min(std::clamp(wanted, minHeadroom, maxHeadroom), minHeadroom + free / freeShare);
}

bool AnnotationJournal::take(const QByteArray &line, bool *low)
{
    const qint64 bytes = line.size();
    // Promising before comparing and handing the bytes back on overshoot keeps the promise within
    // the room: with room 8000 and 7900 promised, a 150-byte line reaches 8050 and is refused.
    const qint64 promised = m_promised.fetch_add(bytes) + bytes;
    const qint64 room = m_room.load();
    if (promised > room) {
        m_promised.fetch_sub(bytes);
        return false;
    }
    *low = room - promised < m_ahead.load() / 2;
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    m_waiting += line;
    ++m_waitingLines;
    return true;
}

bool AnnotationJournal::write(QString *why)
{
    std::lock_guard<std::mutex> writing(m_markMutex);
    const bool written = writeWaitingLocked(why);
    const qint64 promised = m_promised.load();
    // With 200 KiB promised, the new headroom asks for 100 KiB, within the bounds and the free
    // share, so the room grows to 300 KiB.
    if (m_room.load() - promised >= m_ahead.load() / 2)
        return written;
    const qint64 ahead = headroomFor(promised / 2);
    m_ahead.store(ahead);
    if (m_mark.reserve(promised + ahead)) {
        m_room.store(m_mark.bodyRoom());
        return written;
    }
    // A reason set by a failed append is kept; the growth failure is reported only when the write
    // itself succeeded.
    if (written)
        *why = QStringLiteral("the journal of its annotations cannot grow (%1)")
                   .arg(qt_error_string(errno));
    return false;
}

bool AnnotationJournal::writeWaitingLocked(QString *why)
{
    QByteArray lines;
    {
        std::lock_guard<std::mutex> lock(m_waitingMutex);
        // Swapping the queue out lets take() keep queueing during the slow append, while
        // m_linesInWrite counts these lines as held.
        lines.swap(m_waiting);
        m_linesInWrite = std::exchange(m_waitingLines, 0);
    }
    if (lines.isEmpty())
        return true;
    qint64 keptBytes = 0;
    const bool whole = m_mark.append(lines, &keptBytes);
    const int error = errno;
    // Only lines whose newline lies within the kept bytes count as written: three 50-byte lines
    // with 120 bytes kept give 2 written and 1 lost.
    const qint64 kept = std::count(lines.cbegin(), lines.cbegin() + keptBytes, '\n');
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    m_written += kept;
    m_lost += m_linesInWrite - kept;
    m_linesInWrite = 0;
    if (whole)
        return true;
    *why = qt_error_string(error);
    m_lostReason = *why;
    return false;
}

bool AnnotationJournal::hasLinesToWrite() const
{
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    return m_waitingLines > 0 || m_linesInWrite > 0;
}

struct AnnotationJournal::Saving
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

void AnnotationJournal::startSave()
{
    // Clearing first keeps waitSaved() from waiting on an earlier save when nothing is left to
    // write.
    m_saving.reset();
    // Also when only a write of the writer thread holds lines: the wait gives it time to end.
    if (!hasLinesToWrite())
        return;
    m_saving = std::make_shared<Saving>();
    // Detached: a write the disk holds keeps its thread, never the caller, and the thread keeps
    // the journal alive until it returns.
    std::thread([journal = shared_from_this(), saving = m_saving] {
        {
            std::lock_guard<std::mutex> writing(journal->m_markMutex);
            QString ignored;
            journal->writeWaitingLocked(&ignored);
        }
        {
            std::lock_guard<std::mutex> lock(saving->mutex);
            saving->done = true;
        }
        saving->changed.notify_all();
    }).detach();
}

AnnotationJournal::Unsaved AnnotationJournal::waitSaved(
    std::chrono::steady_clock::time_point deadline)
{
    if (m_saving) {
        std::unique_lock<std::mutex> lock(m_saving->mutex);
        m_saving->changed.wait_until(lock, deadline, [this] { return m_saving->done; });
    }
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    Unsaved unsaved;
    unsaved.held = m_linesInWrite;
    unsaved.behind = m_waitingLines;
    unsaved.failed = m_lost.load();
    unsaved.failure = m_lostReason;
    return unsaved;
}

QString AnnotationJournal::Unsaved::text(
    const QString &journalName, std::chrono::milliseconds wait) const
{
    QList<QString> parts;
    if (held > 0)
        parts.append(QStringLiteral("%1 ANNOTATION(S) ANSWERED TRUE ARE NOT YET IN THE JOURNAL "
                                    "%2: the disk did not take them within %3 ms (a disk that "
                                    "answers later may still keep them)")
                         .arg(held)
                         .arg(journalName)
                         .arg(wait.count()));
    if (behind > 0)
        parts.append(QStringLiteral("%1 ANNOTATION(S) ANSWERED TRUE ARE LOST WHEN THE PROGRAM "
                                    "ENDS, THE JOURNAL %2 LACKS THEM: they wait behind a write "
                                    "the disk did not complete within %3 ms")
                         .arg(behind)
                         .arg(journalName)
                         .arg(wait.count()));
    if (failed > 0)
        parts.append(QStringLiteral("%1 ANNOTATION(S) ANSWERED TRUE ARE LOST, THE JOURNAL %2 "
                                    "LACKS THEM: %3")
                         .arg(failed)
                         .arg(journalName, failure));
    return parts.join(QStringLiteral("; "));
}

void AnnotationJournal::remove()
{
    std::lock_guard<std::mutex> writing(m_markMutex);
    m_mark.remove();
}

bool AnnotationJournal::keep()
{
    std::lock_guard<std::mutex> writing(m_markMutex);
    const bool synced = m_mark.sync();
    // errno is kept across release() so the caller sees the error of the sync.
    const int saved = errno;
    m_mark.release();
    errno = saved;
    return synced;
}

QString AnnotationJournal::lostReason() const
{
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    return m_lostReason;
}
