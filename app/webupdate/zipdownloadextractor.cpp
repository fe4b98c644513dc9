/*
 * Keeps one zip-packed content current in two steps: a built-in archive is unpacked when nothing
 * is installed, then the service is asked for an archive newer than the installed version. Both
 * paths end in extractArchive or extractFile, which share removeFirst, withStop and finishExtract.
 * The file reads and unpacking run through OffThread::run, which hands back the lambda's result.
 * Errors collect in m_errorText, and m_log describes the last download. downloadAndExtract always
 * ends by setting m_succeeded and emitting downloaded().
 */
#include "app/webupdate/zipdownloadextractor.h"

#include "app/applog.h"
#include "foundation/httphelper.h"

#include "foundation/offthread.h"
#include "foundation/stoprequest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QUrl>

ZipDownloadExtractor::ZipDownloadExtractor(const QString &url, const QString &targetFolder,
    const QString &subfolder, const QString &fallbackArchive, const QStringList &foldersToClear,
    const QStringList &filesToDelete, QObject *parent)
    : QObject(parent)
    , m_serviceUrl(url)
    , m_targetFolder(targetFolder)
    , m_subfolder(subfolder)
    , m_fallbackArchive(fallbackArchive)
    , m_foldersToClear(foldersToClear)
    , m_filesToDelete(filesToDelete)
{
    // An empty target folder stays empty, so paths become relative to the working folder; "web"
    // becomes "web/".
    if (!m_targetFolder.isEmpty() && !m_targetFolder.endsWith(QLatin1Char('/')))
        m_targetFolder += QLatin1Char('/');
    // For example "/packs/fonts/" becomes "packs/fonts", so the joined path has exactly one
    // separator between the parts.
    while (m_subfolder.startsWith(QLatin1Char('/')))
        m_subfolder.remove(0, 1);
    while (m_subfolder.endsWith(QLatin1Char('/')))
        m_subfolder.chop(1);
}

QString ZipDownloadExtractor::installedVersion() const
{
    QFile file(m_targetFolder + m_subfolder + QStringLiteral("/version.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("0");
    // Taken verbatim, including any line break, and later percent-encoded into the query as it
    // stands.
    return QString::fromUtf8(file.readAll());
}

bool ZipDownloadExtractor::downloadAndExtract(const QString &url)
{
    bool outcome = false;
    QString version = installedVersion();
    // The fallback is used only when version.txt is unreadable or reads exactly "0", and only if a
    // built-in archive was given.
    if (version == QLatin1String("0") && !m_fallbackArchive.isEmpty()
        && !StopRequest::isRequested()) {
        const QString fallbackPath = m_fallbackArchive;
        // The resource is read on the worker thread; an unreadable one gives an empty array, which
        // skips the fallback below.
        const QByteArray fallback = OffThread::run([fallbackPath] {
            QFile file(fallbackPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        });
        if (!fallback.isEmpty()) {
            outcome = extractArchive(fallback);
            // Re-read so the request below asks for a version newer than the one just unpacked.
            version = installedVersion();
        }
    }
    if (!url.isEmpty() && !StopRequest::isRequested()) {
        // The query is appended directly, so url must already end where a parameter can follow,
        // such as after "?" or "&".
        m_requestUrl = url + QStringLiteral("version=")
            + QString::fromLatin1(QUrl::toPercentEncoding(version));
        m_errorText.clear();
        // Streamed to a file beside the target (not the temporary folder, which may live in
        // memory), so that the archive never sits whole in memory.
        QTemporaryFile download(QDir::cleanPath(
            QDir(m_targetFolder).absoluteFilePath(QStringLiteral("../.download-XXXXXX"))));
        qint64 size = 0;
        bool isZip = false;
        if (!download.open()) {
            m_errorText += QStringLiteral("cannot create a download file");
        } else if (HttpHelper::download(m_requestUrl, download.fileName(), maxDownloadBytes,
                       deadlineMs, &m_errorText,
                       [this](qint64 received, qint64 total) { emit progress(received, total); })) {
            size = download.size();
            download.seek(0);
            // The size and "PK" checks reject short or non-zip replies before any unpacking. A
            // failed download leaves size 0 and isZip false.
            isZip = size > 16 && download.read(2) == "PK";
        }
        // A stop during the download wins over a valid reply: nothing is unpacked.
        if (StopRequest::isRequested()) {
            m_log = QStringList {QString::number(size), QStringLiteral("STOPPED")};
        } else if (isZip) {
            m_log = QStringList {QStringLiteral("RES ") + QString::number(size)};
            // extractFile stands first so it runs even when the fallback already succeeded; the
            // fallback's success is still kept.
            outcome = extractFile(download.fileName(), &m_log) || outcome;
        } else {
            m_log = QStringList {QString::number(size), QStringLiteral("BAD RES")};
        }
    }
    m_succeeded = outcome;
    emit downloaded();
    return outcome;
}

SafeZip::Limits ZipDownloadExtractor::withStop(SafeZip::Limits limits)
{
    // A stop of the program gives the archive up while it is staged: the content stays as it
    // was rather than holding the stop for the whole unpacking.
    if (!limits.abandon)
        limits.abandon = [] { return StopRequest::isRequested(); };
    return limits;
}

QStringList ZipDownloadExtractor::removeFirst() const
{
    // Folders and files of the old content are cleared only when they belong to the unpacked
    // folder itself (the web interface); a pack's subfolder is replaced entry by entry.
    return m_subfolder.isEmpty() ? m_foldersToClear + m_filesToDelete : QStringList();
}

bool ZipDownloadExtractor::finishExtract(
    bool ok, const QStringList &files, const QString &error, QStringList *log)
{
    if (!ok) {
        // Appended after any download error text already gathered.
        m_errorText += error;
        return false;
    }
    if (log) {
        log->append(m_targetFolder + m_subfolder);
        log->append(files);
    }
    // An archive that unpacked without error but held no files counts as a failure.
    return !files.isEmpty();
}

bool ZipDownloadExtractor::extractArchive(const QByteArray &data, QStringList *log)
{
    qCDebug(lcApp) << "Extracting new UI version into" << m_targetFolder + m_subfolder;
    const QString folder = m_targetFolder + m_subfolder;
    const QStringList remove = removeFirst();
    const SafeZip::Limits zipLimits = withStop(limits);
    QStringList files;
    QString error;
    // data is captured by reference; that holds only because OffThread::run returns after the
    // lambda finished.
    const bool ok = OffThread::run([&data, folder, remove, zipLimits, &files, &error] {
        return SafeZip::extractInto(data, folder, remove, &files, &error, zipLimits);
    });
    return finishExtract(ok, files, error, log);
}

bool ZipDownloadExtractor::extractFile(const QString &archivePath, QStringList *log)
{
    qCDebug(lcApp) << "Extracting new UI version into" << m_targetFolder + m_subfolder;
    const QString folder = m_targetFolder + m_subfolder;
    const QStringList remove = removeFirst();
    const SafeZip::Limits zipLimits = withStop(limits);
    QStringList files;
    QString error;
    const bool ok = OffThread::run([archivePath, folder, remove, zipLimits, &files, &error] {
        return SafeZip::extractFileInto(archivePath, folder, remove, &files, &error, zipLimits);
    });
    return finishExtract(ok, files, error, log);
}
