/*
 * Unpacks a zip archive held in memory into a target folder in two phases. First every entry is
 * vetted (safe name, not a link, within the entry count) before anything is written. Then all
 * entries are extracted into a staging folder beside the target, with their total uncompressed
 * size counted against a limit. Only when staging has succeeded are the old top-level names moved
 * into a backup folder and the staged ones renamed into the target. If a move fails, placed
 * entries go back to staging and backed-up ones back to the target. Every refusal goes through
 * fail, which logs it and fills the optional error text.
 */
#include "app/webupdate/safezip.h"

#include "app/applog.h"
#include "foundation/fileutilities.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

// Always returns false, so callers can return its result directly; the reason reaches the caller
// only when it passed an error pointer.
bool fail(QString *error, const QString &reason)
{
    qCWarning(lcApp).noquote() << "Archive refused:" << reason;
    if (error)
        *error = reason;
    return false;
}

// Reads one entry into a file, counting against the total; false on a read error, a checksum
// error at the end of the entry or when the total grows past the limit.
bool copyEntry(QuaZipFile &entry, const QString &path, qint64 &total, qint64 maxTotal)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The total is checked after each read and before the write, so a chunk that takes the total
    // past maxTotal is never written.
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = entry.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += n;
        if (total > maxTotal || out.write(buffer, n) != n)
            return false;
    }
    entry.close(); // checks the entry's checksum
    // A checksum error shows in getZipError only after close; flush makes a write failure show
    // here rather than go unreported when out is destroyed.
    return entry.getZipError() == UNZ_OK && out.flush();
}

// Moves path aside into backup (keeping the name); true when there was nothing to move.
bool moveAside(const QString &path, const QString &backup, QStringList &moved)
{
    const QFileInfo info(path);
    // A dangling symbolic link fails exists() yet still occupies the name, hence the isSymLink
    // test.
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString name = info.fileName();
    // The entry keeps its name inside backup, which is what lets rollBack rename backup/name back
    // to target/name.
    if (!QDir().rename(path, backup + QLatin1Char('/') + name))
        return false;
    moved.append(name);
    return true;
}

} // namespace

// Refuses absolute paths, backslashes, NULs, colons and any "." or ".." component. For example
// "a/b/" passes because its empty part is the last one, "a//b" fails at its empty middle part, and
// "../x" fails at its first part.
bool SafeZip::isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)) || name.contains(QLatin1Char(':')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return false;
        // Only a folder entry may end in "/"; "a//b" is refused as well.
        if (part.isEmpty() && i != parts.size() - 1)
            return false;
    }
    return true;
}

bool SafeZip::extractInto(const QByteArray &data, const QString &target,
    const QStringList &removeFirst, QStringList *files, QString *error, const SafeZipLimits &limits)
{
    QBuffer buffer;
    buffer.setData(data);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip))
        return fail(error, QStringLiteral("not a readable zip archive"));

    // Every entry is checked before anything is written.
    QList<QuaZipFileInfo64> entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return fail(error, QStringLiteral("unreadable entry"));
        if (!isSafeEntryName(info.name))
            return fail(error, QStringLiteral("entry leaves the folder: ") + info.name);
        if (info.isSymbolicLink())
            return fail(error, QStringLiteral("entry is a link: ") + info.name);
        // Checked before appending, so an archive with exactly maxEntries entries is accepted and
        // one more is refused.
        if (entries.size() >= limits.maxEntries)
            return fail(error, QStringLiteral("too many entries"));
        entries.append(info);
    }
    // The scan loop also ends on an error, not only at the end of the list; the zip error tells
    // the two apart.
    if (zip.getZipError() != UNZ_OK)
        return fail(error, QStringLiteral("damaged archive directory"));
    if (entries.isEmpty())
        return fail(error, QStringLiteral("empty archive"));

    // cleanPath drops a trailing slash, so parent below is the folder that holds the target, not
    // the target itself.
    const QString targetPath = QDir::cleanPath(QDir(target).absolutePath());
    if (!FileUtilities::createIfNotExists(targetPath))
        return fail(error, QStringLiteral("cannot create ") + targetPath);
    const QString parent = QFileInfo(targetPath).absolutePath();
    // Beside the target, so that the final moves are renames on one file system.
    QTemporaryDir staging(parent + QStringLiteral("/.incoming-XXXXXX"));
    if (!staging.isValid())
        return fail(error, QStringLiteral("cannot create a staging folder"));
    const QString stagingPath = staging.path();

    QStringList written;
    qint64 total = 0;
    for (const QuaZipFileInfo64 &info : std::as_const(entries)) {
        const QString path = stagingPath + QLatin1Char('/') + info.name;
        if (!FileUtilities::isInsideFolder(path, stagingPath))
            return fail(error, QStringLiteral("entry leaves the folder: ") + info.name);
        // A name ending in "/" is a folder entry: it is only created, and nothing is read for it.
        if (info.name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return fail(error, QStringLiteral("cannot create ") + info.name);
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return fail(error, QStringLiteral("cannot create the folder of ") + info.name);
        // The scan left the archive at its end, so each entry is found again by its name,
        // case-sensitively.
        if (!zip.setCurrentFile(info.name, QuaZip::csSensitive))
            return fail(error, QStringLiteral("cannot find ") + info.name);
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            return fail(error, QStringLiteral("cannot read ") + info.name);
        // total is shared by all entries, so maxTotalBytes caps the whole extraction, not each
        // file. A failure leaves partial files only in staging, which its QTemporaryDir removes on
        // return.
        if (!copyEntry(entry, path, total, limits.maxTotalBytes))
            return fail(error, QStringLiteral("damaged or too large entry ") + info.name);
        // Records the final path in the target while the file still sits in staging; the list is
        // handed out only on success.
        written.append(targetPath + QLatin1Char('/') + info.name);
    }

    // All staged: the old entries go aside, the new ones move in; any failure moves the old
    // ones back.
    QTemporaryDir backup(parent + QStringLiteral("/.replaced-XXXXXX"));
    if (!backup.isValid())
        return fail(error, QStringLiteral("cannot create a backup folder"));
    QStringList moved;
    QStringList placed;
    // Placed names go back to staging first, which frees their names in the target; then the
    // backed-up originals return there.
    auto rollBack = [&] {
        for (const QString &name : std::as_const(placed))
            QDir().rename(
                targetPath + QLatin1Char('/') + name, stagingPath + QLatin1Char('/') + name);
        for (const QString &name : std::as_const(moved))
            QDir().rename(
                backup.path() + QLatin1Char('/') + name, targetPath + QLatin1Char('/') + name);
    };
    QStringList aside;
    // Leading slashes are stripped and only single safe components are kept: "/js" becomes "js",
    // while "js/app" or "../x" are dropped.
    for (QString name : removeFirst) {
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (!name.isEmpty() && isSafeEntryName(name) && !name.contains(QLatin1Char('/')))
            aside.append(name);
    }
    // Only top-level names are moved; Hidden includes dot-files. A staged folder replaces the
    // target's folder of the same name as a whole rather than merging into it.
    const QStringList staged
        = QDir(stagingPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Each staged name also goes aside first so that its rename into the target meets no existing
    // entry; the contains test keeps each name once.
    for (const QString &name : staged)
        if (!aside.contains(name))
            aside.append(name);
    for (const QString &name : std::as_const(aside)) {
        // A name absent from the target counts as moved, so missing entries are not an error.
        if (!moveAside(targetPath + QLatin1Char('/') + name, backup.path(), moved)) {
            rollBack();
            return fail(error, QStringLiteral("cannot replace ") + name);
        }
    }
    for (const QString &name : staged) {
        if (!QDir().rename(
                stagingPath + QLatin1Char('/') + name, targetPath + QLatin1Char('/') + name)) {
            rollBack();
            return fail(error, QStringLiteral("cannot move in ") + name);
        }
        placed.append(name);
    }
    // The backup folder with the replaced entries is removed by its QTemporaryDir when the
    // function returns, on success as on failure.
    if (files)
        *files = written;
    return true;
}
