#pragma once

#include <QString>

#include <functional>

struct iovec;

// Writes bytes at a place in a file straight through the system (no buffer of our own), so the
// caller knows exactly what reached the file and gets the system's reason when it failed: a
// text file can then be cut back to its last whole line instead of keeping half of one. Also
// the few other disk operations whose order matters to a recording (forcing to disk, renaming,
// removing), so that the order can be seen.
//
// Seams (tests only; each takes a lock of its own, and costs one atomic load while unset):
// - the room of the disk per file (the largest size the file may reach); a write past it writes
//   what fits and fails with ENOSPC, as a full disk does;
// - a watch, told of every operation here with the path it concerns before it runs, which may
//   fail it with an errno value instead (as a disk that reports EIO or ENOSPC).
// Any thread; the seams are called on the calling thread.
namespace DiskWrite {

// Writes size bytes of data at offset of the open file descriptor fd (path names it for the
// seams); a write the system cuts short goes on where it stopped. False with errno set (ENOSPC
// for a disk without room) when not everything was written. *written (when given): the bytes
// from offset on that reached the file, all of them or those before the failure.
bool writeAt(int fd, const QString &path, qint64 offset, const char *data, qint64 size,
    qint64 *written = nullptr);

// Writes every part, in order, at offset of fd (pwritev); a write the system cuts short goes on
// where it stopped, and parts is advanced over what is written. False with errno set when not
// everything was written. Not subject to the seams.
bool writeAllAt(int fd, qint64 offset, iovec *parts, int count);
// As writeAllAt, for the file at path (subject to the seams, as writeAt).
bool writeAllAt(int fd, const QString &path, qint64 offset, iovec *parts, int count);

// Makes the disk hold room for length bytes at offset of fd (path names it for the seams), so
// that writes there later never find the disk full (on a copy-on-write file system only in a
// file written in place: writeInPlace()). The room lies within the file, which grows
// to offset + length where it was shorter, reading as zeros there (fallocate; a file system that
// cannot reserve room that way gets zeros written). A reservation that fails leaves the file as
// it was before, and the disk too: every block it took is given back (ext4 keeps them
// otherwise). Subject to the seams as a write (a reservation past the room fails whole). False
// with errno set (ENOSPC: no room).
bool reserve(int fd, const QString &path, qint64 offset, qint64 length);

// Makes the disk hold room for the first length bytes of the empty file fd (path names it for
// the seams): its first write, made later at offset 0 and length bytes long, then never finds
// the disk full. The file stays empty meanwhile (fallocate keeping its size), so a crash before
// that write leaves an empty file. Where the file system cannot reserve room that way (ext4
// without extents, some FUSE file systems) the room is taken by writing length zeros: the file
// then holds zeros until that first write overwrites them in place, and a crash before it
// leaves a file of zeros. A reservation that fails gives back every block it took, cutting the
// file back to its size before it. Subject to the seams as a write. False with errno set
// (ENOSPC: no room).
bool reserveFirstWrite(int fd, const QString &path, qint64 length);

// Asks the file system to write the empty file fd in place rather than copy it on every write
// (btrfs's no-copy-on-write attribute, as `chattr +C` sets it): a copy-on-write file system
// allocates anew on each write, so room reserved in a file takes no writes once the disk is
// full unless the file is written in place. Only an empty file takes the attribute; a file
// system without it is left as it is, and so is a file this account may not set it on (EPERM,
// EACCES: only the file's owner may, and a recording may replace a file another account left).
// False with errno set when the file system has the attribute and refused it otherwise.
bool writeInPlace(int fd);

// The bytes free for everyone on the disk that holds path (statvfs); below 0 when it cannot be
// told. Not subject to the seams.
qint64 freeBytes(const QString &path);

// Forces what the open fd holds to disk (fsync); path names it for the seam. A file system that
// cannot do so (EINVAL) keeps what it keeps and counts as done. False with errno set.
bool sync(int fd, const QString &path);
// Opens the regular file or the folder at path (never what a link leads to) and forces it to
// disk; a folder's entries (names made, renamed or removed) reach the disk that way. False with
// errno set.
bool syncPath(const QString &path);
// Renames from to to in one step (rename()); told to the seam with from. False with errno set.
bool rename(const QString &from, const QString &to);
// Removes the name path (unlink()). False with errno set.
bool remove(const QString &path);

// The room of the disk for the file at path, in bytes; below 0: no limit.
using Room = std::function<qint64(const QString &path)>;
// Installs the seam (tests only); an empty function removes it.
void setRoom(Room room);

enum class Operation { Write, Sync, Rename, Remove };
// Told of an operation before it runs; 0 lets it run, an errno value fails it with that error
// (nothing is done).
using Watch = std::function<int(Operation operation, const QString &path)>;
// Installs the seam (tests only); an empty function removes it.
void setWatch(Watch watch);

} // namespace DiskWrite
