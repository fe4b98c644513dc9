/*
 * Maps request paths to files under one folder and picks their content types. resolve first
 * refuses by text (empty, absolute, NUL, "..") and then by canonical path, which requires the file
 * to exist.
 */
#include "api/webfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

WebFolder::WebFolder(const QString &folder)
    : m_folder(folder)
{ }

QString WebFolder::displayPath(const QString &relativePath) const
{
    // Plain concatenation relies on the folder ending in "/".
    return QFileInfo(m_folder + relativePath).absoluteFilePath();
}

QString WebFolder::resolve(const QString &relativePath) const
{
    if (m_folder.isEmpty() || relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)
        || relativePath.contains(QChar(0)))
        return {};
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    for (const QString &segment : segments)
        if (segment == QLatin1String(".."))
            return {};
    // Both sides are compared with links resolved; a missing folder canonicalizes to empty and
    // refuses everything.
    const QString root = QFileInfo(m_folder).canonicalFilePath();
    if (root.isEmpty())
        return {};
    // Canonical paths follow every symbolic link, so a link out of the folder is caught here.
    const QFileInfo file(m_folder + relativePath);
    const QString canonical = file.canonicalFilePath();
    // The added slash stops a sibling such as "/web2" from matching the root "/web", and it
    // excludes the folder itself.
    if (canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return {};
    if (!QFileInfo(canonical).isFile())
        return {};
    return canonical;
}

QString WebFolder::contentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".js"), Qt::CaseInsensitive))
        return QStringLiteral("application/javascript");
    static const QMimeDatabase database;
    // Matching goes by file name only, and the file is never opened.
    return database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
}
