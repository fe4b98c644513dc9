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
    if (m_mark.reserve(m_promised.load() + ahead))
        m_ahead.store(ahead);
    m_room.store(m_mark.bodyRoom());
}

qint64 AnnotationJournal::headroomFor(qint64 wanted) const
{
    const qint64 free = std::max<qint64>(DiskWrite::freeBytes(m_path), 0);
    return std::min(std::clamp(wanted, minHeadroom, maxHeadroom), minHeadroom + free / freeShare);
}

bool AnnotationJournal::take(const QByteArray &line, bool *low)
{
    const qint64 bytes = line.size();
    const qint64 promised = m_promised.fetch_add(bytes) + bytes;
    const qint64 room = m_room.load();
    if (promised > room) {
        m_promised.fetch_sub(bytes);
        return false;
    }
    *low = room - promised < m_ahead.load() / 2;
    {
        std::lock_guard<std::mutex> lock(m_waitingMutex);
        m_waiting += line;
        ++m_waitingLines;
    }
    ++m_answered;
    return true;
}

bool AnnotationJournal::write(QString *why)
{
    std::lock_guard<std::mutex> writing(m_markMutex);
    const bool written = writeWaitingLocked(why);
    const qint64 promised = m_promised.load();
    if (m_room.load() - promised >= m_ahead.load() / 2)
        return written;
    const qint64 ahead = headroomFor(promised / 2);
    m_ahead.store(ahead);
    if (m_mark.reserve(promised + ahead)) {
        m_room.store(m_mark.bodyRoom());
        return written;
    }
    if (written)
        *why = QStringLiteral("the journal of its annotations cannot grow (%1)")
                   .arg(qt_error_string(errno));
    return false;
}

bool AnnotationJournal::writeWaitingLocked(QString *why)
{
    QByteArray lines;
    qint64 count = 0;
    {
        std::lock_guard<std::mutex> lock(m_waitingMutex);
        lines.swap(m_waiting);
        count = std::exchange(m_waitingLines, 0);
    }
    if (count == 0)
        return true;
    qint64 keptBytes = 0;
    const bool whole = m_mark.append(lines, &keptBytes);
    const int error = errno;
    const qint64 kept = std::count(lines.cbegin(), lines.cbegin() + keptBytes, '\n');
    m_written += kept;
    m_lost += count - kept;
    if (whole)
        return true;
    *why = qt_error_string(error);
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    m_lostReason = *why;
    return false;
}

qint64 AnnotationJournal::save(std::chrono::milliseconds timeout, QString *why)
{
    if (m_written.load() + m_lost.load() < m_answered.load()) {
        struct Done
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        // Detached: a write the disk holds keeps its thread, never the caller, and the thread
        // keeps the journal alive until it returns.
        std::thread([journal = shared_from_this(), done] {
            {
                std::lock_guard<std::mutex> writing(journal->m_markMutex);
                QString ignored;
                journal->writeWaitingLocked(&ignored);
            }
            {
                std::lock_guard<std::mutex> lock(done->mutex);
                done->done = true;
            }
            done->changed.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(done->mutex);
        done->changed.wait_for(lock, timeout, [&done] { return done->done; });
    }
    const qint64 missing = m_answered.load() - m_written.load();
    if (missing > 0) {
        *why = lostReason();
        if (why->isEmpty())
            *why = QStringLiteral("the disk did not take them within %1 ms").arg(timeout.count());
    }
    return missing;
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
