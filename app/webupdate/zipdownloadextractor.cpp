#include "app/webupdate/zipdownloadextractor.h"

#include "app/applog.h"
#include "foundation/httphelper.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
    if (!m_targetFolder.isEmpty() && !m_targetFolder.endsWith(QLatin1Char('/')))
        m_targetFolder += QLatin1Char('/');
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
    return QString::fromUtf8(file.readAll());
}

bool ZipDownloadExtractor::downloadAndExtract(const QString &url)
{
    bool outcome = false;
    QString version = installedVersion();
    if (version == QLatin1String("0") && !m_fallbackArchive.isEmpty()) {
        QFile fallback(m_fallbackArchive);
        if (fallback.open(QIODevice::ReadOnly)) {
            outcome = extractArchive(fallback.readAll());
            version = installedVersion();
        }
    }
    if (!url.isEmpty()) {
        m_requestUrl = url + QStringLiteral("version=")
            + QString::fromLatin1(QUrl::toPercentEncoding(version));
        m_errorText.clear();
        const QByteArray reply = fetch(m_requestUrl);
        if (reply.size() > 16 && reply.startsWith("PK")) {
            m_log = QStringList {QStringLiteral("RES ") + QString::number(reply.size())};
            outcome = extractArchive(reply, &m_log) || outcome;
        } else {
            m_log = QStringList {QString::number(reply.size()), QStringLiteral("BAD RES")};
        }
    }
    m_succeeded = outcome;
    emit downloaded();
    return outcome;
}

bool ZipDownloadExtractor::extractArchive(const QByteArray &data, QStringList *log)
{
    qCDebug(lcApp) << "Extracting new UI version into" << m_targetFolder + m_subfolder;
    // Folders and files of the old content are cleared only when they belong to the unpacked
    // folder itself (the web interface); a pack's subfolder is replaced entry by entry.
    QStringList removeFirst;
    if (m_subfolder.isEmpty())
        removeFirst = m_foldersToClear + m_filesToDelete;
    const QString folder = m_targetFolder + m_subfolder;
    QStringList files;
    QString error;
    if (!SafeZip::extractInto(data, folder, removeFirst, &files, &error, limits)) {
        m_errorText += error;
        return false;
    }
    if (log) {
        log->append(folder);
        log->append(files);
    }
    return !files.isEmpty();
}

QByteArray ZipDownloadExtractor::fetch(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setTransferTimeout(HttpHelper::TimeoutMs.load());
    QNetworkReply *reply = manager.get(request);
    bool tooLarge = false;
    connect(reply, &QNetworkReply::downloadProgress, this,
        [this, reply, &tooLarge](qint64 received, qint64 total) {
            if (received > maxDownloadBytes || total > maxDownloadBytes) {
                tooLarge = true;
                reply->abort();
                return;
            }
            emit progress(received, total);
        });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    reply->deleteLater();
    if (tooLarge) {
        m_errorText += QStringLiteral("reply larger than the limit");
        return {};
    }
    if (reply->error() != QNetworkReply::NoError) {
        m_errorText += reply->errorString();
        return {};
    }
    return reply->readAll();
}
