#pragma once

#include <QString>

#include <functional>

struct iovec;

// Writes bytes at a place in a file straight through the system (no buffer of our own), so the
// caller knows exactly what reached the file and gets the system's reason when it failed: a
// text file can then be cut back to its last whole line instead of keeping half of one.
//
// Seam: tests give the disk a room per file (the largest size the file may reach); a write
// past it writes what fits and fails with ENOSPC, as a full disk does. Any thread.
namespace DiskWrite {

// Writes size bytes of data at offset of the open file descriptor fd (path names it for the
// seam); a write the system cuts short goes on where it stopped. False with errno set (ENOSPC
// for a disk without room) when not everything was written.
bool writeAt(int fd, const QString &path, qint64 offset, const char *data, qint64 size);

// Writes every part, in order, at offset of fd (pwritev); a write the system cuts short goes on
// where it stopped, and parts is advanced over what is written. False with errno set when not
// everything was written. Not subject to the room seam.
bool writeAllAt(int fd, qint64 offset, iovec *parts, int count);
// As writeAllAt, for the file at path (subject to the room seam, as writeAt).
bool writeAllAt(int fd, const QString &path, qint64 offset, iovec *parts, int count);

// The room of the disk for the file at path, in bytes; below 0: no limit.
using Room = std::function<qint64(const QString &path)>;
// Installs the seam (tests only); an empty function removes it.
void setRoom(Room room);

} // namespace DiskWrite
