#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

// Shared access to the EDF file engine (EDFlib) for the EDF+/BDF+ reader and writer.
// The engine keeps one process-wide table of open files (at most 64) and refuses a path that
// is already open only when the path text is the same: every path therefore reaches it in one
// normal form, and every open, close and table lookup is serialised through one lock. Reads and
// writes of samples on a handle need no lock (each handle is used by one thread).
namespace EDFEngine {

// The lock around the engine's table of open files. Any thread.
QMutex &tableMutex();

// The path as the engine gets it: absolute and cleaned, symbolic links resolved for an
// existing file, in the local 8-bit encoding.
QByteArray enginePath(const QString &path);

// Whether the engine holds the file open (for reading or writing) or a reader or writer holds it
// (see holdForReadingLocked). Takes the lock; callers that already hold it use isOpenLocked.
bool isOpen(const QString &path);
bool isOpenLocked(const QByteArray &enginePath);

// A reader that reads a file without the engine, and a writer (which writes without it),
// registers the file here while it is open, so that writers still refuse to truncate it;
// several readers may hold one file. Call with the lock.
void holdForReadingLocked(const QByteArray &enginePath);
void releaseFromReadingLocked(const QByteArray &enginePath);

// A readable cause for the engine's error codes of opening and writing.
QString errorText(int code);

} // namespace EDFEngine
