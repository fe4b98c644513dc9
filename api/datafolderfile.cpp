/*
 * Turns a relative name from a client into an absolute path under the data folder, refusing it at
 * the first check it fails, and checks a client-chosen file ending against a fixed pattern.
 */
#include "api/datafolderfile.h"

#include "foundation/fileutilities.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool isInside(const QString &path, const QString &folder)
{
    // The added "/" stops a sibling such as /data2 from passing as inside /data.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

namespace DataFolderFile {

QString resolve(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.isEmpty() || relative.contains(QChar(0)))
        return QString();
    if (QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1Char('\\'))
        || relative.contains(QLatin1Char(':')))
        return QString();
    // Splitting on both separators catches "..\x" as well as "../x". Empty parts vanish, so "a//b"
    // becomes "a/b".
    const QStringList parts
        = relative.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    if (parts.contains(QStringLiteral("..")))
        return QString();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return QString();
    const QString path = QDir::cleanPath(canonicalFolder + QLatin1Char('/') + parts.join('/'));
    // A name made only of "." steps cleans to the folder itself and is refused.
    if (path == canonicalFolder || !isInside(path, canonicalFolder))
        return QString();
    // Only the final path is tested as a link, and only when it exists.
    if (QFileInfo(path).isSymLink())
        return QString();
    if (!FileUtilities::isInsideFolder(path, canonicalFolder))
        return QString();
    return path;
}

bool isPlainExtension(const QString &extension)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,16}$"));
    return plain.match(extension).hasMatch();
}

} // namespace DataFolderFile
