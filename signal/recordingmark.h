#pragma once

#include <QLatin1String>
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
// Only the holder of a mark changes it. A mark is made whole and locked before it gets its name,
// and never under a name that exists: a start of a name whose mark is there (a recording being
// written, or one that waits for the start-up repair or is under it) is refused and changes
// nothing. Only the holder removes its mark, and only while the name still leads to it.
//
// The mark's bytes and its entry in the folder are forced to disk before create() returns, so a
// power cut after the recording's first file was made leaves the mark too. A mark that is empty
// or all zeros at the size create() grew it to (its bytes lost by a power cut inside create(),
// or before this was so; up to 2 MiB) still names its recording by its file name and counts as
// a mark of this program. A mark this account may not read counts as one too (another account's
// recording, which only that account's repair can claim). A mark is made with one name: a file
// at a mark's name that has another (a hard link) is not one, whatever it holds.
//
// After its signature the mark may carry a body that only its writer adds to, whole lines at a
// time (the recording's journal of accepted annotations, RecordingJournal): it goes with the
// mark, so it exists exactly while a repair may need it, and no client can write into it. The
// writer reserves room on the disk for the body ahead of its lines (reserve()), so that a disk
// that fills up never takes a line the writer was promised room for. The room lies within the
// file and reads as zeros past the last line, which no reader takes for a line. The mark is
// written in place (DiskWrite::writeInPlace), so that the room takes its lines on a
// copy-on-write file system (btrfs) too.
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
    // Seam (tests only): makes the mark as on a file system without unnamed files (some FUSE
    // file systems), which create() then makes under its name.
    static void setUnnamedFilesRefused(bool refused);

    RecordingMark() = default;
    // Releases the lock and leaves the mark in place (the recording did not finish).
    ~RecordingMark();
    RecordingMark(const RecordingMark &) = delete;
    RecordingMark &operator=(const RecordingMark &) = delete;

    // Appended to the name of each file an earlier recording of a name left (B.edf.earlier~)
    // while a start of that name, its mark held, sets the file aside: the start removes it once
    // it is taken and renames it back when it is refused; after a crash that cut the start off,
    // the start-up repair puts it back.
    static constexpr QLatin1String earlierSuffix {".earlier~"};

    static QString pathFor(const QString &basePath);
    // The base path of a mark's path; empty when the name is not a mark's.
    static QString basePathOf(const QString &markPath);

    // Why a recording of basePath cannot start while its mark exists.
    static QString unfinishedReason(const QString &basePath);
    // Why a recording of basePath cannot start while a mark this account may not open has its
    // name: another account's recording, which that account's program or repair finishes.
    static QString anotherAccountsReason(const QString &basePath);
    // True when a regular file at markPath has a name besides it (a hard link): never a mark of
    // this program, left alone by the repair as a file in the way.
    static bool hasOtherNames(const QString &markPath);
    // True when anything (a mark, a link, whatever) has the name of basePath's mark.
    static bool existsFor(const QString &basePath);
    // Why a recording of basePath cannot start while something has its mark's name: a mark of
    // this program waits for its recording or its repair (unfinishedReason(), or
    // anotherAccountsReason() when this account may not open it); anything else (a folder, a
    // link, a FIFO, a file with a second name, another file) stays until somebody removes it.
    static QString takenReason(const QString &basePath);

    // Writer side: creates and locks the mark of basePath with body after its signature and
    // room reserved on the disk for a body of bodyRoom bytes, and forces it and its name to
    // disk. False with the reason when the name exists (takenReason()) or the system refused;
    // nothing is then changed or left.
    bool create(
        const QString &basePath, QString *error, const QByteArray &body = {}, qint64 bodyRoom = 0);
    // Writer side: makes the disk hold room for a body of bodyRoom bytes (DiskWrite::reserve).
    // False with errno set (ENOSPC: the disk is full).
    bool reserve(qint64 bodyRoom);
    // The body's bytes the disk holds room for.
    qint64 bodyRoom() const;
    // Writer side: adds whole lines to the end of the mark's body. Not forced to disk. False
    // with errno set when not all of them reached the file: the whole lines that did are kept,
    // and a line broken off after them (no reader takes a line without its end) is written over
    // by the next append. *kept (when given): the bytes of lines kept, the leading part of lines.
    bool append(const QByteArray &lines, qint64 *kept = nullptr);
    // Writer side: forces the mark's bytes to disk. False with errno set.
    bool sync();
    // The body of the mark at markPath: the bytes after its signature. Nothing when no regular
    // file of that name begins with the signature (none there, a link, a mark whose bytes a
    // power cut took).
    static std::optional<QByteArray> bodyOf(const QString &markPath);
    // Claims the mark at markPath for a repair: true when it is a mark of this program that no
    // process holds; the lock is then held by this object until remove() or destruction.
    bool claim(const QString &markPath);
    // After claim(): the mark held none of its bytes (empty or zeros: a power cut as it was
    // made).
    bool lostItsBytes() const { return m_lostItsBytes; }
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
    qint64 m_reserved = 0; // the end of the room reserved on the disk (the file's size)
    bool m_lostItsBytes = false; // of the mark claimed
};
