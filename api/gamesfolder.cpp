/*
 * Finds the games folder below a web folder, reads each game's version files within size bounds,
 * checks game names and installs packages through SafeZip::replaceFolder. Every operation builds
 * on m_path, which stays empty without a web folder, so each one then returns empty or false.
 * install checks in order: the name, then creation of the games folder, then that the target lies
 * inside it. Only after those checks does it replace the game's folder.
 */
#include "api/gamesfolder.h"

#include "api/apilog.h"
#include "foundation/fileutilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

GamesFolder::GamesFolder(const QString &webFolder)
{
    QString folder = QDir::fromNativeSeparators(webFolder);
    // Trailing slashes are chopped, so "web/" and "web" both give "web/games/". A lone "/" chops
    // to empty and gives no games folder.
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (!folder.isEmpty())
        m_path = folder + QStringLiteral("/games/");
}

bool GamesFolder::ensureExists() const
{
    return !m_path.isEmpty() && FileUtilities::createIfNotExists(m_path);
}

QString GamesFolder::readVersionFile(const QString &path) const
{
    // Only a regular file inside the games folder: a link out would hand any readable file of
    // the machine to API clients, and a FIFO would block the GUI thread.
    const QFileInfo info(path);
    if (!info.isFile() || !FileUtilities::isInsideFolder(path, m_path))
        return QString();
    // The size is checked before opening and again on reading: reading one byte past the limit
    // catches a file that grew in between.
    if (info.size() > MaxVersionFileBytes) {
        qCWarning(lcApi).noquote() << "Version file too long, ignored:" << path;
        return QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = file.read(MaxVersionFileBytes + 1);
    return content.size() > MaxVersionFileBytes ? QString() : QString::fromUtf8(content);
}

QMap<QString, QString> GamesFolder::installedVersions() const
{
    QMap<QString, QString> versions;
    if (m_path.isEmpty())
        return versions;
    const QList<QString> folders = FileUtilities::GetSubfolders(m_path);
    // Any "/" is stripped from each name, and dot-folders are skipped.
    for (QString name : folders) {
        name.remove(QLatin1Char('/'));
        if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
            continue;
        const QString folder = m_path + name;
        // Both keys are inserted even when the files are missing, so each game always yields two
        // entries, with empty text when a file is absent.
        versions.insert(name, readVersionFile(folder + QStringLiteral("/version.txt")));
        versions.insert(name + QStringLiteral("resources"),
            readVersionFile(folder + QStringLiteral("/resources/version.txt")));
    }
    return versions;
}

bool GamesFolder::isValidGameName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
        && !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

bool GamesFolder::install(const QString &game, const QByteArray &zip, QString *error) const
{
    // Logs the reason and returns false; error is filled only when a pointer was given.
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        qCWarning(lcApi).noquote() << "Game package refused:" << reason;
        return false;
    };
    // Runs before any check, so it is reached even for a name that will be refused.
    if (installGate)
        installGate();
    if (!isValidGameName(game))
        return refuse(QStringLiteral("Invalid game name '%1'").arg(game));
    if (!ensureExists())
        return refuse(QStringLiteral("Cannot create the games folder"));
    const QString target = m_path + game;
    // Even a name that passed isValidGameName is checked to resolve inside the games folder before
    // anything is written.
    if (!FileUtilities::isInsideFolder(target, m_path))
        return refuse(QStringLiteral("The game folder lies outside the games folder"));
    qCDebug(lcApi).noquote() << "Create folder" << target;
    QString reason;
    if (!SafeZip::replaceFolder(zip, target, nullptr, &reason, installLimits))
        return refuse(QStringLiteral("Cannot install the game: ") + reason);
    return true;
}
