#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// The files the program makes for itself in its folders (a recording's log, the copy of a file
// it rewrites) are regular files under one name. Anything else found at such a path belongs to
// someone else: a symbolic link or a second hard link (writing through it changes a file outside
// the folder), a FIFO (opening it blocks), a device. These functions open and remove only the
// program's own files. The path is checked first (lstat) so nothing else is even opened, and the
// opened file itself again (fstat, same device and inode), so a name swapped in between is
// refused too.
//
// Any thread; no state.
namespace OwnFile {

// Opens path with flags: O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND and O_CREAT (a new file
// gets mode 0644). Never O_TRUNC, which would cut the file before it is checked: cut it with
// ftruncate once open. The descriptor (close-on-exec), or -1 with the reason in *error.
int open(const QString &path, int flags, QString *error);

// The same into file (which then owns the descriptor). mode: ReadOnly, WriteOnly or ReadWrite,
// Append; creates the file when it is opened for writing.
bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error);

// True when path names a regular file of one name (false when nothing is there).
bool isOwn(const QString &path);

// What stands at path that is no such file, looked at without following a link or opening it
// (a FIFO's open would wait): "a symbolic link", "a folder", "a FIFO", "a device", "a socket" or
// "a file with a second name (a hard link)". Empty when nothing or such a file is there.
QString strangerAt(const QString &path);

// Removes path when it is such a file; false (and nothing removed) otherwise.
bool remove(const QString &path);

} // namespace OwnFile
