/*
 * Normalises paths for the EDFlib engine and tracks files that readers and writers hold outside
 * the engine, both under one shared lock. enginePath gives each file one path text; isOpen and
 * isOpenLocked count a file as open when the engine has it open or a hold exists. Holds are
 * counted per path, so a file stays open to these checks until every holder has released it.
 * errorText turns the engine's numeric error codes into readable causes.
 */
#include "signal/edfengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <edflib.h>

namespace EDFEngine {

QMutex &tableMutex()
{
    // A function-local static: built on first use, and its construction is thread-safe, so any
    // thread may call this first.
    static QMutex mutex;
    return mutex;
}

QByteArray enginePath(const QString &path)
{
    // Resolved as far as the file system allows, so that one file reached through a relative
    // path, "..", or a linked folder is one path to the engine.
    const QFileInfo info(path);
    QString resolved = info.canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist yet. The folder is resolved
    // instead and the name appended, so a file about to be written gets the path it will have once
    // it exists.
    if (resolved.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        // When the folder is missing too, only the cleaned absolute path is used, without
        // resolving links.
        resolved = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                    : folder + u'/' + info.fileName();
    }
    return QFile::encodeName(resolved);
}

bool isOpen(const QString &path)
{
    const QByteArray name = enginePath(path);
    // The path is resolved before the lock is taken, so file-system lookups never run while other
    // threads wait for the table.
    QMutexLocker lock(&tableMutex());
    return isOpenLocked(name);
}

namespace {
// Files that readers hold by themselves (after the engine read their header), by engine path,
// with the number of readers holding each. Guarded by the table lock.
QHash<QByteArray, int> &readerHolds()
{
    static QHash<QByteArray, int> holds;
    return holds;
}
} // namespace

void holdForReadingLocked(const QByteArray &enginePath)
{
    // operator[] inserts 0 for a new path, so the first hold gives a count of 1.
    ++readerHolds()[enginePath];
}

void releaseFromReadingLocked(const QByteArray &enginePath)
{
    const auto it = readerHolds().find(enginePath);
    // The entry is erased when its count reaches zero, so contains() in isOpenLocked sees only
    // live holds; a release without a hold changes nothing.
    if (it != readerHolds().end() && --it.value() <= 0)
        readerHolds().erase(it);
}

bool isOpenLocked(const QByteArray &enginePath)
{
    return edflib_is_file_used(enginePath.constData()) != 0 || readerHolds().contains(enginePath);
}

QString errorText(int code)
{
    switch (code) {
    case EDFLIB_MALLOC_ERROR:
        return QStringLiteral("out of memory");
    case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
        return QStringLiteral("no such file or folder");
    case EDFLIB_FILE_CONTAINS_FORMAT_ERRORS:
        return QStringLiteral("the file is not a valid EDF/BDF file");
    case EDFLIB_MAXFILES_REACHED:
        return QStringLiteral("too many EDF files open at once");
    case EDFLIB_FILE_READ_ERROR:
        return QStringLiteral("read error");
    case EDFLIB_FILE_ALREADY_OPENED:
        return QStringLiteral("the file is already open");
    case EDFLIB_FILETYPE_ERROR:
        return QStringLiteral("wrong file type");
    case EDFLIB_FILE_WRITE_ERROR:
        return QStringLiteral("write error");
    case EDFLIB_NUMBER_OF_SIGNALS_INVALID:
        return QStringLiteral("invalid number of signals");
    case EDFLIB_FILE_IS_DISCONTINUOUS:
        return QStringLiteral("discontinuous files (EDF+D, BDF+D) are not supported");
    case EDFLIB_INVALID_READ_ANNOTS_VALUE:
        return QStringLiteral("invalid annotation mode");
    case EDFLIB_NO_SIGNALS:
        return QStringLiteral("no signals");
    case EDFLIB_TOO_MANY_SIGNALS:
        return QStringLiteral("too many signals");
    case EDFLIB_NO_SAMPLES_IN_RECORD:
        return QStringLiteral("no samples in a data record");
    case EDFLIB_DIGMIN_IS_DIGMAX:
    case EDFLIB_DIGMAX_LOWER_THAN_DIGMIN:
        return QStringLiteral("invalid digital range");
    case EDFLIB_PHYSMIN_IS_PHYSMAX:
        return QStringLiteral("invalid physical range");
    case EDFLIB_DATARECORD_SIZE_TOO_BIG:
        return QStringLiteral("data record too large");
    default:
        // Codes without a case of their own keep their number in the text.
        return QStringLiteral("engine error %1").arg(code);
    }
}

} // namespace EDFEngine
