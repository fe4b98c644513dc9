#pragma once

#include "foundation/safezip.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>

// The games installed in the web folder: one subfolder of "<web folder>/games/" per game, which
// the HTTP server delivers under games/<name>/. Each may hold "version.txt" and
// "resources/version.txt".
//
// Reads and installs stay inside the games folder: version files are read only when they are
// regular files whose real path lies inside it (links out are not followed) and are at most
// MaxVersionFileBytes long; a package is unpacked through SafeZip::replaceFolder (entries
// checked, staged beside the game's folder, swapped in for it only when complete) within
// installLimits, so an installed game holds exactly its last package.
//
// Any thread (the install runs on a worker); no state besides the path and the limits, so a
// copy may be handed to another thread.
class GamesFolder
{
public:
    // A version file longer than this reads as an empty text.
    static constexpr qint64 MaxVersionFileBytes = 64 * 1024;

    // webFolder: the web folder, with or without a trailing "/"; an empty one gives no games
    // folder (path() empty, every operation fails).
    explicit GamesFolder(const QString &webFolder);

    // The web folder followed by "/games/"; empty without a web folder.
    QString path() const { return m_path; }
    // Creates the folder when it is missing; false when that failed or there is no web folder.
    bool ensureExists() const;

    // Every game folder's name (leading "." folders and links left out, "/" removed) mapped to
    // its version.txt, and the name followed by "resources" mapped to its resources/version.txt;
    // a missing, unreadable or refused file gives an empty text.
    QMap<QString, QString> installedVersions() const;

    // Whether name may name a game folder: not empty, no "/", "\\", "..", ":" or NUL, not
    // starting with "." (the staging folders and hidden folders).
    static bool isValidGameName(const QString &name);
    // Replaces the game's folder by the zip archive's content (nothing of an older install is
    // kept). False with a reason in error when the name is refused, the archive is damaged,
    // hostile or too large, or a write failed; the games folder is then unchanged.
    bool install(const QString &game, const QByteArray &zip, QString *error) const;

    // Unpacked bytes and entries one package may hold.
    SafeZipLimits installLimits {20000, qint64(512) << 20, {}};
    // Called at the start of each install, on the thread that installs (tests hold it there).
    std::function<void()> installGate;

private:
    QString readVersionFile(const QString &path) const;

    QString m_path;
};
