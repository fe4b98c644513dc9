#pragma once

// Everything below a folder as sorted text lines ("sub/", "name: content", "link -> target"),
// so that a test can show that a refused operation changed nothing at all.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

inline QStringList folderSnapshot(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            entries << name + QStringLiteral(" -> ") + info.symLinkTarget();
        } else if (info.isDir()) {
            entries << name + QStringLiteral("/");
        } else if (!info.isFile()) {
            entries << name + QStringLiteral(" (special)");
        } else {
            QFile file(info.filePath());
            entries << name + QStringLiteral(": ")
                    + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                      : QStringLiteral("(unreadable)"));
        }
    }
    entries.sort();
    return entries;
}
