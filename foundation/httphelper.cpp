#include "foundation/httphelper.h"

#include "foundation/foundationlog.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>

#include <memory>

std::atomic<int> HttpHelper::TimeoutMs {30000};
std::atomic<qint64> HttpHelper::MaxReplyBytes {16 * 1024 * 1024};

std::atomic<int> HttpHelper::DeadlineMs {60000};

namespace {

// Waits in a local event loop for the bounded read of the reply; its body when it succeeded,
// otherwise empty with the reason appended to errors.
QByteArray finish(QNetworkReply *reply, const BoundedFetch::Limits &limits, QString *errors,
    const std::function<void(qint64, qint64)> &progress = {})
{
    BoundedFetch fetch(reply, limits);
    if (progress)
        QObject::connect(&fetch, &BoundedFetch::progress, &fetch, progress);
    QObject::connect(
        reply, &QNetworkReply::sslErrors, &fetch, [errors](const QList<QSslError> &list) {
            // Not ignored: the request fails on them.
            for (const QSslError &error : list) {
                qCDebug(lcFoundation) << "TLS error:" << error.errorString();
                if (errors)
                    *errors += error.errorString();
            }
        });
    QEventLoop loop;
    QObject::connect(&fetch, &BoundedFetch::finished, &loop, &QEventLoop::quit);
    if (!fetch.isFinished())
        loop.exec();
    if (!fetch.succeeded()) {
        if (errors)
            *errors += fetch.error();
        return {};
    }
    return fetch.body();
}

} // namespace

QNetworkRequest HttpHelper::makeRequest(const QString &url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setTransferTimeout(TimeoutMs.load());
    return request;
}

BoundedFetch::Limits HttpHelper::defaultLimits()
{
    BoundedFetch::Limits limits;
    limits.maxBytes = MaxReplyBytes.load();
    limits.deadlineMs = DeadlineMs.load();
    return limits;
}

HttpHelper *HttpHelper::Instance()
{
    static HttpHelper *instance = new HttpHelper; // lives to the end of the process
    return instance;
}

void HttpHelper::emitProgress(const QString &url, qlonglong received, qlonglong total)
{
    emit progress(url, received, total);
}

QByteArray HttpHelper::get(const QString &url, QString *errors)
{
    QNetworkAccessManager manager;
    HttpHelper *instance = Instance();
    return finish(manager.get(makeRequest(url)), defaultLimits(), errors,
        [instance, url](
            qint64 received, qint64 total) { instance->emitProgress(url, received, total); });
}

bool HttpHelper::download(const QString &url, const QString &filePath, qint64 maxBytes,
    int deadlineMs, QString *errors, const std::function<void(qint64, qint64)> &progress)
{
    QNetworkAccessManager manager;
    BoundedFetch::Limits limits;
    limits.maxBytes = maxBytes;
    limits.deadlineMs = deadlineMs > 0 ? deadlineMs : DeadlineMs.load();
    limits.filePath = filePath;
    QString reason;
    finish(manager.get(makeRequest(url)), limits, &reason, progress);
    if (errors)
        *errors += reason;
    return reason.isEmpty();
}

QJsonDocument HttpHelper::getJson(const QString &url)
{
    return QJsonDocument::fromJson(get(url));
}

QByteArray HttpHelper::formBody(const QMap<QString, QVariant> &fields)
{
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(it.key()) + '='
            + QUrl::toPercentEncoding(it.value().toString());
    }
    return body;
}

QByteArray HttpHelper::post(
    const QString &url, const QMap<QString, QVariant> &fields, QString *errors)
{
    QNetworkAccessManager manager;
    QNetworkRequest request = makeRequest(url);
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    return finish(manager.post(request, formBody(fields)), defaultLimits(), errors);
}

QJsonDocument HttpHelper::postJson(const QString &url, const QMap<QString, QVariant> &fields)
{
    return QJsonDocument::fromJson(post(url, fields));
}
