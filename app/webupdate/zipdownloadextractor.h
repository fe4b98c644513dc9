#pragma once

#include "foundation/safezip.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Keeps one zip-packed content (the web interface, or one resource pack) up to date: installs a
// built-in archive when nothing is installed, then asks the service for a newer archive for the
// installed version and unpacks it.
//
// The content lives in targetFolder + subfolder, with its version in "version.txt" there. Every
// archive goes through SafeZip: checked entry by entry, staged beside the target and moved in
// only when complete, so a damaged, cut-off or hostile reply leaves the installed content as it
// was (the folders and files to clear are taken out only together with a complete archive).
// A reply must be more than 16 bytes, start with "PK" and stay within maxDownloadBytes.
//
// The reply is streamed to a temporary file beside the target folder and unpacked from there,
// so memory stays bounded whatever the service sends; reading the archives and unpacking run on
// a worker thread.
//
// GUI thread. downloadAndExtract blocks in a local event loop (other events of the thread keep
// running) until the reply arrived, failed or timed out (HttpHelper::TimeoutMs of silence, or
// deadlineMs in all) and was unpacked. A stop of the program (StopRequest) abandons whatever is
// left at once - the fallback, the download, the unpacking while it is staged - and leaves the
// installed content as it was. One object serves one call.
class ZipDownloadExtractor : public QObject
{
    Q_OBJECT
public:
    // A subfolder's leading and trailing "/" are dropped; "/" is appended to targetFolder.
    ZipDownloadExtractor(const QString &url, const QString &targetFolder, const QString &subfolder,
        const QString &fallbackArchive, const QStringList &foldersToClear,
        const QStringList &filesToDelete, QObject *parent = nullptr);

    // Installs the fallback when nothing is installed, then fetches url + "version=" + the
    // installed version (percent-encoded) when url is not empty and unpacks a valid reply.
    // True when anything was installed. Emits downloaded() at the end in every case.
    bool downloadAndExtract(const QString &url);
    // Unpacks an archive (see the class comment); log receives the unpack folder and the files.
    bool extractArchive(const QByteArray &data, QStringList *log = nullptr);
    // The same for an archive in a file.
    bool extractFile(const QString &archivePath, QStringList *log = nullptr);
    // The whole content of version.txt, or "0" when it cannot be read.
    QString installedVersion() const;

    QString targetFolder() const { return m_targetFolder; }
    QString subfolder() const { return m_subfolder; }
    QString requestUrl() const { return m_requestUrl; }
    QString errorText() const { return m_errorText; }
    QStringList log() const { return m_log; }
    bool succeeded() const { return m_succeeded; }

    // Replies larger than this are abandoned (and count as no reply).
    qint64 maxDownloadBytes = qint64(256) << 20;
    // Milliseconds the download may take in all; <= 0: HttpHelper::DeadlineMs.
    int deadlineMs = 0;
    SafeZip::Limits limits;

signals:
    void downloaded();
    void progress(qlonglong bytesReceived, qlonglong bytesTotal);

private:
    static SafeZip::Limits withStop(SafeZip::Limits limits);
    QStringList removeFirst() const;
    bool finishExtract(bool ok, const QStringList &files, const QString &error, QStringList *log);

    QString m_serviceUrl;
    QString m_targetFolder;
    QString m_subfolder;
    QString m_fallbackArchive;
    QStringList m_foldersToClear;
    QStringList m_filesToDelete;
    QString m_requestUrl;
    QString m_errorText;
    QStringList m_log;
    bool m_succeeded = false;
};
