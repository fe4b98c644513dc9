#pragma once

// Every name of a folder with what is there, so that a test can show a refused operation left
// each file as it was: a regular file with its inode, its count of names and its bytes' hash (a
// file put back is the very file that was there), a link with its target, a folder, or the mode
// of anything else (a FIFO, a device).

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

inline QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

inline QMap<QString, QString> folderState(const QString &folder)
{
    QMap<QString, QString> state;
    const auto names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = QDir(folder).filePath(name);
        struct stat status = {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        QString what;
        if (S_ISREG(status.st_mode))
            what = QStringLiteral("file %1 (%2 names) %3")
                       .arg(status.st_ino)
                       .arg(status.st_nlink)
                       .arg(QString::fromLatin1(sha256Of(path)));
        else if (S_ISLNK(status.st_mode))
            what = QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
        else if (S_ISDIR(status.st_mode))
            what = QStringLiteral("folder");
        else
            what = QStringLiteral("special %1").arg(status.st_mode, 0, 8);
        state.insert(name, what);
    }
    return state;
}

// One line a name, for a comparison that shows what differs.
inline QString describeState(const QMap<QString, QString> &state)
{
    QStringList lines;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value();
    return lines.join(QLatin1Char('\n'));
}
