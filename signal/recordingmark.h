#pragma once

#include <QString>

#include <functional>
#include <optional>

// The mark of a recording whose files are being written: B + ".recording~" beside the files of
// base path B. The recording creates it before its first file and removes it once every file is
// closed, so a mark left behind names a recording that did not finish (a kill, a power cut, a
// hung disk), and only such recordings are ever repaired. Files without a mark (copied in by
// hand, written by other programs, finished recordings) are never touched.
//
// While the recording runs the mark is held under an advisory lock (flock), which the system
// drops when the process ends in any way: a mark that can be locked belongs to a recording that
// no process writes any more. A client cannot make a file of this name: every name a client
// can give ends in a letter, digit, "_" or "-".
//
// The mark's bytes and its entry in the folder are forced to disk before create() returns, so a
// power cut after the recording's first file was made leaves the mark too. A mark that is empty
// or all zeros (its bytes lost by a power cut before this was so) still names its recording by
// its file name and counts as a mark of this program.
//
// After its signature the mark may carry a body that only its writer adds to, whole lines at a
// time (the recording's journal of accepted annotations, RecordingJournal): it goes with the
// mark, so it exists exactly while a repair may need it, and no client can write into it.
//
// Threads: one object is used by one thread at a time; different objects share nothing. The
// seam takes a lock of its own.
class RecordingMark
{
public:
    // Seam (tests only): told the path of the mark, then of its folder, as each is forced to
    // disk; an empty function removes it.
    using Synced = std::function<void(const QString &path)>;
    static void setSynced(Synced synced);

    RecordingMark() = default;
    // Releases the lock and leaves the mark in place (the recording did not finish).
    ~RecordingMark();
    RecordingMark(const RecordingMark &) = delete;
    RecordingMark &operator=(const RecordingMark &) = delete;

    static QString pathFor(const QString &basePath);
    // The base path of a mark's path; empty when the name is not a mark's.
    static QString basePathOf(const QString &markPath);

    // Writer side: creates and locks the mark of basePath with body after its signature, and
    // forces both to disk. False with the system's reason (no mark is then left).
    bool create(const QString &basePath, QString *error, const QByteArray &body = {});
    // Writer side: adds bytes to the end of the mark's body, all of them or none (a write that
    // fails is cut back). Not forced to disk. False with errno set.
    bool append(const QByteArray &bytes);
    // Writer side: forces the mark's bytes to disk. False with errno set.
    bool sync();
    // The body of the mark at markPath: the bytes after its signature. Nothing when no regular
    // file of that name begins with the signature (none there, a link, a mark whose bytes a
    // power cut took).
    static std::optional<QByteArray> bodyOf(const QString &markPath);
    // Claims the mark at markPath for a repair: true when it is a mark of this program that no
    // process holds; the lock is then held by this object until remove() or destruction.
    bool claim(const QString &markPath);
    // Removes the mark (when held) and releases the lock.
    void remove();
    // Releases the lock and leaves the mark in place: the recording ended without being whole,
    // and a repair (of this process too) may take it from now on.
    void release();
    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0; // of what create() and append() wrote
};
