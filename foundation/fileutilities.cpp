/*
 * Path and file helpers: normalizing folder paths, creating, clearing and copying folder trees,
 * listing subfolders and files by extension, name and size queries, file removal and Base64
 * coding. Folder listings skip symbolic links to folders, so the recursion ends. The listing
 * functions return names either relative to the given folder or prefixed with it. Removing
 * functions refuse empty paths, and clearFolder also refuses the current, root and home folders,
 * compared by canonical path.
 */
#include "foundation/fileutilities.h"

#include "foundation/foundationlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString FileUtilities::FolderSlash(QString path)
{
    if (path.isEmpty())
        return path;
    // Backslashes become slashes, so "C:\data" yields "C:/data/"; an empty path stays empty rather
    // than becoming "/", which would name the root.
    path.replace(u'\\', u'/');
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

bool FileUtilities::createIfNotExists(const QString &path)
{
    if (QDir(path).exists())
        return true;
    // Creates every missing parent as well; false when any level cannot be made.
    return QDir().mkpath(path);
}

bool FileUtilities::clearFolder(const QString &path, bool removeOnly)
{
    // QDir("") is the current folder, which the application makes its data folder: removing it
    // recursively would wipe every recording.
    if (path.isEmpty()) {
        qCDebug(lcFoundation) << "clearFolder refused an empty path";
        return false;
    }
    QDir dir(path);
    if (!dir.exists())
        return false;
    if (isProtectedFolder(path)) {
        qCWarning(lcFoundation) << "clearFolder refused" << path
                                << ": it is the current folder, the root or the home folder";
        return false;
    }
    const bool removed = dir.removeRecursively();
    // The result reports only whether the removal succeeded, not whether the folder could be made
    // again.
    if (!removeOnly) {
        qCDebug(lcFoundation) << "Creating dir" << path;
        createIfNotExists(path);
    }
    return removed;
}

namespace {

// Canonical path of path, or of the nearest folder above it that exists; empty when none does.
QString nearestCanonical(QString path)
{
    // Walks up one level at a time: for "/a/b/new/file" where only "/a/b" exists, the result is
    // the canonical "/a/b", so a path not yet created can still be placed.
    while (!path.isEmpty()) {
        const QFileInfo info(path);
        if (info.exists())
            return info.canonicalFilePath();
        const QString parent = info.path();
        // At the root the parent equals the path, which ends the walk.
        if (parent == path)
            break;
        path = parent;
    }
    return QString();
}

} // namespace

bool FileUtilities::isInsideFolder(const QString &path, const QString &folder)
{
    const QString canonicalPath = nearestCanonical(path);
    const QString canonicalFolder = nearestCanonical(folder);
    if (canonicalPath.isEmpty() || canonicalFolder.isEmpty())
        return false;
    // The folder gets a trailing slash before the prefix test, so "/data/rec2" is not taken as
    // inside "/data/rec"; the root "/" already ends in one.
    return canonicalPath == canonicalFolder
        || canonicalPath.startsWith(canonicalFolder.endsWith(QLatin1Char('/'))
                ? canonicalFolder
                : canonicalFolder + QLatin1Char('/'));
}

bool FileUtilities::isProtectedFolder(const QString &path)
{
    // By the canonical form: "./", "sub/..", a link to the folder and the like all name it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has no canonical form and is never protected.
    if (canonical.isEmpty())
        return false;
    for (const QString &folder : {QDir::currentPath(), QDir::rootPath(), QDir::homePath()}) {
        const QString protectedFolder = QFileInfo(folder).canonicalFilePath();
        if (!protectedFolder.isEmpty() && canonical == protectedFolder)
            return true;
    }
    return false;
}

QList<QString> FileUtilities::GetSubfolders(QString folder, bool fullPath, bool recursive)
{
    folder = FolderSlash(folder);
    QList<QString> result;
    // Links to folders are not followed: one link back to a parent would list the tree again
    // at every level, without end.
    const QList<QString> entries = QDir(folder).entryList(QDir::Dirs | QDir::NoSymLinks);
    for (const QString &entry : entries) {
        // Skips hidden folders as well as "." and "..".
        if (entry.startsWith(u'.'))
            continue;
        const QString name = entry + u'/';
        const QString prefix = fullPath ? folder : QString();
        result.append(prefix + name);
        if (recursive) {
            // The recursive call returns names relative to the subfolder, which are prefixed here
            // with this level's name: "a/" holding "b/" gives "a/" and "a/b/", with folder in
            // front when fullPath.
            const QList<QString> below = GetSubfolders(folder + name, false, true);
            for (const QString &sub : below)
                result.append(prefix + name + sub);
        }
    }
    return result;
}

QList<QString> FileUtilities::getFilesOfType(
    const QString &folder, const QString &extension, bool recursive, bool fullPath)
{
    return getFilesOfTypes(folder, QList<QString> {extension}, recursive, fullPath);
}

QList<QString> FileUtilities::getFilesOfTypes(
    const QString &folder, const QList<QString> &extensions, bool recursive, bool fullPath)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    const QString base = dir.absolutePath();

    // Strips stars and dots, so ".edf", "*.edf" and "edf" all become the filter "*.edf".
    static const QRegularExpression wildcardsAndDots(QStringLiteral("[\\*\\.]+"));
    QList<QString> filters;
    for (const QString &extension : extensions) {
        // Empty extensions add no filter; when none remain, no filter is set and every entry is
        // listed, including ".", ".." and folders.
        if (extension.isEmpty())
            continue;
        QString bare = extension;
        bare.remove(wildcardsAndDots);
        filters.append(QStringLiteral("*.") + bare);
    }
    if (!filters.isEmpty())
        dir.setNameFilters(filters);

    QList<QString> result;
    const QString basePrefix = base + u'/';
    const QList<QString> entries = dir.entryList();
    for (const QString &entry : entries)
        result.append(fullPath ? basePrefix + entry : entry);

    if (recursive) {
        // AllDirs does not apply name filters to folders, so every subfolder is searched whatever
        // its name.
        const QList<QString> subfolders
            = QDir(base).entryList(QDir::AllDirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QString &sub : subfolders) {
            // Names from below come back relative and get "sub/" prepended here, plus the base
            // path when fullPath.
            const QList<QString> below = getFilesOfTypes(basePrefix + sub, extensions, true, false);
            for (const QString &name : below)
                result.append((fullPath ? basePrefix : QString()) + sub + u'/' + name);
        }
    }
    return result;
}

void FileUtilities::CopyFolderStructure(QString from, QString to, bool withFiles)
{
    from = FolderSlash(from);
    to = FolderSlash(to);
    createIfNotExists(to);
    const QList<QString> folders = GetSubfolders(from, false, true);
    // GetSubfolders lists each parent before its children, and mkpath would make missing parents
    // anyway.
    for (const QString &sub : folders)
        createIfNotExists(to + sub);
    if (!withFiles)
        return;
    // Relative names, so that each target is the target folder plus the same relative name even
    // when the source folder text is relative or occurs again deeper in the path.
    const QList<QString> files = getFilesOfType(from, QString(), true, false);
    for (const QString &relative : files) {
        const QString source = from + relative;
        if (!QFileInfo(source).isFile())
            continue; // ".", ".." and folders: the structure was made above
        // QFile::copy does not overwrite an existing target, so files already present under the
        // target are kept.
        QFile::copy(source, to + relative);
    }
}

bool FileUtilities::acceptableFileName(const QString &name)
{
    // Only these characters are rejected; an empty name passes.
    static const QString forbidden = QStringLiteral("/\\:*?<>\"");
    for (const QChar c : name) {
        if (forbidden.contains(c))
            return false;
    }
    return true;
}

QString FileUtilities::filename(const QString &path, bool withSuffix)
{
    const QFileInfo info(path);
    QString name = info.fileName();
    const QString suffix = info.suffix();
    // Only the last suffix is removed, together with its dot: "a.tar.gz" gives "a.tar".
    if (!withSuffix && !suffix.isEmpty())
        name.chop(suffix.size() + 1);
    return name;
}

QString FileUtilities::filetype(const QString &path)
{
    return QFileInfo(path).suffix();
}

QString FileUtilities::replaceFileSuffix(const QString &path, const QString &newSuffix)
{
    const QString suffix = QFileInfo(path).suffix();
    // A path without a suffix gives an empty result, not the path unchanged.
    if (suffix.isEmpty())
        return {};
    // Only the file's own suffix: "edf/a.edf" must not turn into "bdf/a.bdf".
    return path.left(path.size() - suffix.size()) + newSuffix;
}

qint64 FileUtilities::filesize(const QString &path)
{
    // A missing file reports 0, the same as an empty file.
    if (!QFile::exists(path))
        return 0;
    return QFileInfo(path).size();
}

QString FileUtilities::filesizeNice(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    double x = double(QFileInfo(path).size());
    int steps = 0;
    // Divides by 1024 while the value is above it: 1536 bytes become "1.50 KB", while exactly 1024
    // stays "1024 B".
    while (x > 1024) {
        x *= 1.0 / 1024;
        ++steps;
    }
    QString unit;
    switch (steps) {
    case 0:
        unit = QCoreApplication::translate("Filesize", "B");
        break;
    case 1:
        unit = QCoreApplication::translate("Filesize", "KB");
        break;
    case 2:
        unit = QCoreApplication::translate("Filesize", "MB");
        break;
    case 3:
        unit = QCoreApplication::translate("Filesize", "GB");
        break;
    case 4:
        unit = QCoreApplication::translate("Filesize", "TB");
        break;
    // Beyond terabytes the number is printed with no unit.
    default:
        break;
    }
    return QString::number(x, 'f', steps == 0 ? 0 : 2) + u' ' + unit;
}

bool FileUtilities::removeFile(const QString &path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    // Changing the permissions of a folder to rw------- would lock everyone out of it, and
    // QFile cannot remove a folder anyway.
    if (QFileInfo(path).isDir()) {
        qCDebug(lcFoundation) << "REMOVE BAD" << path << "is a folder";
        return false;
    }
    QFile file(path);
    // The owner's read and write bits are set first so that a read-only file can be removed; all
    // other permission bits are dropped even when the removal then fails.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool removed = file.remove();
    if (!removed)
        qCDebug(lcFoundation) << "REMOVE BAD" << path << file.errorString();
    return removed;
}

QString FileUtilities::base64_encode(const QString &text)
{
    return base64_encode(text.toUtf8());
}

QString FileUtilities::base64_encode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray FileUtilities::base64_decode_as_bytes(const QString &text)
{
    // QByteArray::fromBase64 in its default mode skips characters that are not Base64.
    return QByteArray::fromBase64(text.toUtf8());
}

QByteArray FileUtilities::base64_decode(const QByteArray &base64)
{
    return QByteArray::fromBase64(base64);
}

QString FileUtilities::base64_decode(const QString &text)
{
    return QString::fromUtf8(base64_decode_as_bytes(text));
}

QString FileUtilities::base64_decodeFromPercentEncoding(const QString &text)
{
    QString unescaped = text;
    // Only the escapes for '+', '=', '/' and ',' are undone, and only in upper case: "%2b" stays
    // as it is.
    unescaped.replace(QStringLiteral("%2B"), QStringLiteral("+"));
    unescaped.replace(QStringLiteral("%3D"), QStringLiteral("="));
    unescaped.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    unescaped.replace(QStringLiteral("%2C"), QStringLiteral(","));
    return base64_decode(unescaped);
}

QString FileUtilities::base64_decodeFromPercentEncoding(const QByteArray &bytes)
{
    return base64_decodeFromPercentEncoding(QString::fromUtf8(bytes));
}
