/*
 * Unpacks a zip archive all or nothing. CheckedArchive wraps the archive's bytes or file in a
 * QuaZip. Its check walks the whole directory and refuses unsafe names, links, too many entries,
 * and an empty or damaged directory. Only then does unpackInto write into a staging folder,
 * enforcing the total size and the abandon callback. extractChecked moves the target's clashing
 * and listed entries into a backup folder and renames the staged ones in, renaming back on
 * failure; replaceFolder swaps the whole folder by two renames. Staging and backup are
 * QTemporaryDirs beside the target, removed on return.
 */
#include "foundation/safezip.h"

#include "foundation/fileutilities.h"
#include "foundation/foundationlog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <system_error>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

// Every refusal passes through here, so each one is logged as a warning even when the caller
// passes no error string.
bool fail(QString *error, const QString &reason)
{
    qCWarning(lcFoundation).noquote() << "Archive refused:" << reason;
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
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = entry.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // The total counts bytes actually inflated, not the sizes the directory declares. Example
        // with the default 1 GiB limit: a total of 1073700000 plus a 65536-byte read gives
        // 1073765536, which exceeds 1073741824, so the copy stops.
        total += n;
        if (total > maxTotal || out.write(buffer, n) != n)
            return false;
    }
    entry.close(); // checks the entry's checksum
    // Success needs UNZ_OK after close and a flushed output; a half-written file stays in staging
    // and goes away with it.
    return entry.getZipError() == UNZ_OK && out.flush();
}

// Moves path aside into backup (keeping the name); true when there was nothing to move.
bool moveAside(const QString &path, const QString &backup, QStringList &moved)
{
    const QFileInfo info(path);
    // isSymLink is tested as well because exists() follows a link, so a dangling link of that name
    // would otherwise stay in place.
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString name = info.fileName();
    if (!QDir().rename(path, backup + QLatin1Char('/') + name))
        return false;
    moved.append(name);
    return true;
}

} // namespace

bool SafeZip::isSafeEntryName(const QString &name)
{
    // Refused before splitting: an empty or absolute name, a backslash, a NUL, or a colon, which
    // also covers a drive letter such as "C:".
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

namespace {

// An archive from outside: check() reads and checks the whole directory before unpackInto()
// writes anything.
class CheckedArchive
{
public:
    explicit CheckedArchive(const QByteArray &data)
        : m_device(std::make_unique<QBuffer>())
        , m_zip(m_device.get())
    {
        // The bytes are set after m_zip was built on this buffer, and before check opens it.
        static_cast<QBuffer *>(m_device.get())->setData(data);
    }
    // An archive in a file, read from there (never loaded whole).
    explicit CheckedArchive(const QString &path)
        : m_device(std::make_unique<QFile>(path))
        , m_zip(m_device.get())
    { }

    bool check(const SafeZipLimits &limits, QString *error)
    {
        if (!m_zip.open(QuaZip::mdUnzip))
            return fail(error, QStringLiteral("not a readable zip archive"));
        // goToNextFile gives false both at the end and on an error; getZipError after the loop
        // tells the two apart.
        for (bool more = m_zip.goToFirstFile(); more; more = m_zip.goToNextFile()) {
            QuaZipFileInfo64 info;
            if (!m_zip.getCurrentFileInfo(&info))
                return fail(error, QStringLiteral("unreadable entry"));
            if (!SafeZip::isSafeEntryName(info.name))
                return fail(error, QStringLiteral("entry leaves the folder: ") + info.name);
            if (info.isSymbolicLink())
                return fail(error, QStringLiteral("entry is a link: ") + info.name);
            // Tested before appending, so exactly maxEntries entries pass; with the default 20000,
            // entry 20001 refuses the archive.
            if (m_entries.size() >= limits.maxEntries)
                return fail(error, QStringLiteral("too many entries"));
            m_entries.append(info);
        }
        if (m_zip.getZipError() != UNZ_OK)
            return fail(error, QStringLiteral("damaged archive directory"));
        if (m_entries.isEmpty())
            return fail(error, QStringLiteral("empty archive"));
        return true;
    }

    // Writes the checked entries below the existing folder stagingPath; names receives the
    // names of the written files in archive order.
    bool unpackInto(
        const QString &stagingPath, const SafeZipLimits &limits, QStringList &names, QString *error)
    {
        qint64 total = 0;
        for (const QuaZipFileInfo64 &info : std::as_const(m_entries)) {
            // Asked once before each entry, so one large entry is not interrupted while it is
            // copied.
            if (limits.abandon && limits.abandon())
                return fail(error, QStringLiteral("abandoned"));
            const QString path = stagingPath + QLatin1Char('/') + info.name;
            // A second test on the joined path, through FileUtilities::isInsideFolder, independent
            // of the name rules.
            if (!FileUtilities::isInsideFolder(path, stagingPath))
                return fail(error, QStringLiteral("entry leaves the folder: ") + info.name);
            // Folder entries only create directories and are not added to names, so callers
            // receive file paths only.
            if (info.name.endsWith(QLatin1Char('/'))) {
                if (!QDir().mkpath(path))
                    return fail(error, QStringLiteral("cannot create ") + info.name);
                continue;
            }
            if (!QDir().mkpath(QFileInfo(path).absolutePath()))
                return fail(error, QStringLiteral("cannot create the folder of ") + info.name);
            // The entry is found again by its exact stored name, because the walk in check left
            // the zip positioned elsewhere.
            if (!m_zip.setCurrentFile(info.name, QuaZip::csSensitive))
                return fail(error, QStringLiteral("cannot find ") + info.name);
            QuaZipFile entry(&m_zip);
            if (!entry.open(QIODevice::ReadOnly))
                return fail(error, QStringLiteral("cannot read ") + info.name);
            // total is shared by all entries, so maxTotalBytes limits the archive as a whole.
            if (!copyEntry(entry, path, total, limits.maxTotalBytes))
                return fail(error, QStringLiteral("damaged or too large entry ") + info.name);
            names.append(info.name);
        }
        return true;
    }

private:
    // m_device is declared before m_zip, so it is built first and m_zip's constructor gets a live
    // device; swapping the two members would hand QuaZip a null pointer.
    std::unique_ptr<QIODevice> m_device;
    QuaZip m_zip;
    QList<QuaZipFileInfo64> m_entries;
};

bool extractChecked(CheckedArchive &archive, const QString &target, const QStringList &removeFirst,
    QStringList *files, QString *error, const SafeZipLimits &limits);

} // namespace

bool SafeZip::extractInto(const QByteArray &data, const QString &target,
    const QStringList &removeFirst, QStringList *files, QString *error, const SafeZipLimits &limits)
{
    CheckedArchive archive(data);
    return extractChecked(archive, target, removeFirst, files, error, limits);
}

bool SafeZip::extractFileInto(const QString &archivePath, const QString &target,
    const QStringList &removeFirst, QStringList *files, QString *error, const SafeZipLimits &limits)
{
    CheckedArchive archive(archivePath);
    return extractChecked(archive, target, removeFirst, files, error, limits);
}

namespace {

bool extractChecked(CheckedArchive &archive, const QString &target, const QStringList &removeFirst,
    QStringList *files, QString *error, const SafeZipLimits &limits)
{
    if (!archive.check(limits, error))
        return false;
    // Made absolute and cleaned, so its parent, where staging and backup are created, is a real
    // folder on the target's file system.
    const QString targetPath = QDir::cleanPath(QDir(target).absolutePath());
    if (!FileUtilities::createIfNotExists(targetPath))
        return fail(error, QStringLiteral("cannot create ") + targetPath);
    const QString parent = QFileInfo(targetPath).absolutePath();
    // Beside the target, so that the final moves are renames on one file system.
    QTemporaryDir staging(parent + QStringLiteral("/.incoming-XXXXXX"));
    if (!staging.isValid())
        return fail(error, QStringLiteral("cannot create a staging folder"));
    const QString stagingPath = staging.path();

    QStringList names;
    // A failure here returns with the target untouched; the partial staging folder is deleted with
    // the QTemporaryDir.
    if (!archive.unpackInto(stagingPath, limits, names, error))
        return false;
    // The last moment to give up with the target untouched.
    if (limits.abandon && limits.abandon())
        return fail(error, QStringLiteral("abandoned"));
    QStringList written;
    for (const QString &name : std::as_const(names))
        written.append(targetPath + QLatin1Char('/') + name);

    // All staged: the old entries go aside, the new ones move in; any failure moves the old
    // ones back.
    QTemporaryDir backup(parent + QStringLiteral("/.replaced-XXXXXX"));
    if (!backup.isValid())
        return fail(error, QStringLiteral("cannot create a backup folder"));
    QStringList moved;
    QStringList placed;
    // Placed entries go back into staging first, freeing their names in the target, and only then
    // do the originals return from backup; the reverse order would make renames collide on names
    // that are both placed and moved.
    auto rollBack = [&] {
        for (const QString &name : std::as_const(placed))
            QDir().rename(
                targetPath + QLatin1Char('/') + name, stagingPath + QLatin1Char('/') + name);
        for (const QString &name : std::as_const(moved))
            QDir().rename(
                backup.path() + QLatin1Char('/') + name, targetPath + QLatin1Char('/') + name);
    };
    QStringList aside;
    // Caller names lose leading slashes and are kept only as one safe component: "/cache" becomes
    // "cache", while "a/b" and ".." are dropped.
    for (QString name : removeFirst) {
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (!name.isEmpty() && SafeZip::isSafeEntryName(name) && !name.contains(QLatin1Char('/')))
            aside.append(name);
    }
    // Only top-level names are taken, so a staged folder replaces the target folder of the same
    // name as a whole instead of being merged into it.
    const QStringList staged
        = QDir(stagingPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Every staged name is cleared from the target first, so the renames below never meet an
    // existing entry.
    for (const QString &name : staged)
        if (!aside.contains(name))
            aside.append(name);
    for (const QString &name : std::as_const(aside)) {
        // moveAside returns true when nothing is there, so a listed name that is missing is not an
        // error.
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
    // Written only on success; on failure *files keeps what the caller had in it.
    if (files)
        *files = written;
    return true;
}

} // namespace

bool SafeZip::replaceFolder(const QByteArray &data, const QString &target, QStringList *files,
    QString *error, const SafeZipLimits &limits)
{
    CheckedArchive archive(data);
    // Same check and staging as extractInto, but the folder is then exchanged as a whole instead
    // of entry by entry.
    if (!archive.check(limits, error))
        return false;
    const QString targetPath = QDir::cleanPath(QDir(target).absolutePath());
    const QFileInfo targetInfo(targetPath);
    // Tested before exists and isDir, which would follow the link.
    if (targetInfo.isSymLink())
        return fail(error, QStringLiteral("the target folder is a link: ") + targetPath);
    if (targetInfo.exists() && !targetInfo.isDir())
        return fail(error, QStringLiteral("the target is not a folder: ") + targetPath);
    const QString parent = targetInfo.absolutePath();
    if (!FileUtilities::createIfNotExists(parent))
        return fail(error, QStringLiteral("cannot create ") + parent);
    // Beside the target, so that the swap is two renames on one file system; the old folder
    // goes away with the work folder.
    QTemporaryDir work(parent + QStringLiteral("/.incoming-XXXXXX"));
    if (!work.isValid())
        return fail(error, QStringLiteral("cannot create a staging folder"));
    // Both unpacked and old lie inside work, so the previous folder is deleted when work goes out
    // of scope.
    const QString unpacked = work.path() + QStringLiteral("/unpacked");
    const QString old = work.path() + QStringLiteral("/old");
    if (!QDir().mkpath(unpacked))
        return fail(error, QStringLiteral("cannot create a staging folder"));
    QStringList names;
    if (!archive.unpackInto(unpacked, limits, names, error))
        return false;
    if (limits.abandon && limits.abandon())
        return fail(error, QStringLiteral("abandoned"));
    const bool hadTarget = targetInfo.exists();
    if (hadTarget && !QDir().rename(targetPath, old))
        return fail(error, QStringLiteral("cannot move aside ") + targetPath);
    if (!QDir().rename(unpacked, targetPath)) {
        // When the move-in fails, the old folder is renamed back to its place before the refusal
        // is reported.
        if (hadTarget)
            QDir().rename(old, targetPath);
        return fail(error, QStringLiteral("cannot move in ") + targetPath);
    }
    // Cleared first, then filled in archive order; folder entries are absent because unpackInto
    // leaves them out of names.
    if (files) {
        files->clear();
        for (const QString &name : std::as_const(names))
            files->append(targetPath + QLatin1Char('/') + name);
    }
    return true;
}
