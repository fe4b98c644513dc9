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

namespace {

// Waits for the reply and gives its body when it succeeded; otherwise empty, with the reason
// appended to errors.
QByteArray finish(QNetworkReply *reply, QString *errors)
{
    const qint64 maxBytes = HttpHelper::MaxReplyBytes.load();
    bool tooLarge = false;
    const auto cutWhenTooLarge = [reply, maxBytes, &tooLarge](qint64 bytes) {
        if (bytes > maxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    const QMetaObject::Connection announced
        = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cutWhenTooLarge] {
              cutWhenTooLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
          });
    const QMetaObject::Connection received
        = QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
            [cutWhenTooLarge](qint64 bytes, qint64) { cutWhenTooLarge(bytes); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // The reply outlives this call (deleteLater): nothing may reach tooLarge afterwards.
    QObject::disconnect(announced);
    QObject::disconnect(received);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    // A short reply may arrive whole before its progress is seen.
    if (reply->bytesAvailable() > maxBytes)
        tooLarge = true;
    if (tooLarge || reply->error() != QNetworkReply::NoError) {
        // Without the query, which may carry a login token or a password; Qt's own reason
        // names the whole address, so it is cut there too.
        const QUrl url = reply->url();
        const QString shown = url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        QString reason = tooLarge
            ? QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes)
            : reply->errorString();
        reason.replace(url.toString(), shown);
        reason.replace(url.toDisplayString(), shown);
        qCDebug(lcFoundation) << "HTTP request failed:" << shown << reason;
        if (errors)
            *errors += reason;
        return {};
    }
    return reply->readAll();
}

QNetworkRequest makeRequest(const QString &url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setTransferTimeout(HttpHelper::TimeoutMs.load());
    return request;
}

} // namespace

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
    QNetworkReply *reply = manager.get(makeRequest(url));
    QObject::connect(
        reply, &QNetworkReply::sslErrors, reply, [errors](const QList<QSslError> &list) {
            // Not ignored: the request fails on them.
            for (const QSslError &error : list) {
                qCDebug(lcFoundation) << "TLS error:" << error.errorString();
                if (errors)
                    *errors += error.errorString();
            }
        });
    HttpHelper *instance = Instance();
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
        [instance, url](
            qint64 received, qint64 total) { instance->emitProgress(url, received, total); });
    return finish(reply, errors);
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
    return finish(manager.post(request, formBody(fields)), errors);
}

QJsonDocument HttpHelper::postJson(const QString &url, const QMap<QString, QVariant> &fields)
{
    return QJsonDocument::fromJson(post(url, fields));
}
