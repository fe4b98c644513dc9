#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The start-up's update of the local web interface and of the resource packs it lists.
//
// The interface is installed from the built-in archive when the web folder holds none, then
// replaced by a newer archive of the service when there is one; each pack named in the
// interface's "requirements.txt" is updated into resources/<type>/ the same way (without a
// built-in archive). Pack types are checked before they become folder names or query values:
// only letters, digits, "_" and "-", at most 64 characters; other lines are skipped.
//
// GUI thread; blocks in local event loops while downloading and unpacking (see
// ZipDownloadExtractor), for at most Options::deadlineMs of downloads in all. A stop of the
// program (StopRequest) ends the update at once and leaves what is installed as it was.
namespace WebInterfaceUpdate {

struct Options
{
    QString webFolder; // the web-interface folder (no trailing "/" needed)
    QString updateUrl; // the service's web-update endpoint, without query
    QString appName;
    QString fallbackArchive; // the built-in archive (a resource path)
    // Receives the loading texts for the splash screen.
    std::function<void(const QString &)> message;
    // Milliseconds the downloads may take in all; past it the rest is skipped and the installed
    // interface is used (the splash says so).
    int deadlineMs = 60000;
};

// The folders and files of the interface itself that a new interface archive replaces.
QStringList foldersToClear();
QStringList filesToDelete();
// Whether a pack type from requirements.txt may name a folder and a query value.
bool isValidPackType(const QString &type);
// The pack types of a requirements.txt text: per line the first of its comma-separated parts,
// trimmed, empty lines and parts skipped; invalid types are left out.
QStringList packTypes(const QString &requirements);
// The loading text for a download's progress: message + " (" + percent + "%)"; empty when the
// total is below 10 bytes.
QString progressMessage(const QString &message, qint64 received, qint64 total);
// The loading text when the deadline ended the update.
QString timedOutMessage();

// Runs the update; true when the interface is installed (built-in or downloaded) afterwards.
bool run(const Options &options);

} // namespace WebInterfaceUpdate
