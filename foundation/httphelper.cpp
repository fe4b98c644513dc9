/*
 * Turns a bounded HTTP exchange into a blocking call. makeRequest and makeFormPost build the
 * request, and defaultLimits or the caller's values bound it. The file-local fetch then drives a
 * BoundedFetch in a local event loop until the fetch finishes or the program stops. The tunable
 * limits are atomics read once per request, so a change affects only requests built afterwards.
 */
#include "foundation/httphelper.h"

#include "foundation/foundationlog.h"
#include "foundation/stoprequest.h"

#include <QEventLoop>
#include <QSslError>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <memory>

std::atomic<int> HttpHelper::TimeoutMs {30000};
std::atomic<qint64> HttpHelper::MaxReplyBytes {16 * 1024 * 1024};

std::atomic<int> HttpHelper::DeadlineMs {60000};

namespace {

// Waits in a local event loop for the bounded fetch (or a stop of the program, which abandons
// it); its body when it succeeded, otherwise empty with the reason appended to errors.
QByteArray fetch(const BoundedFetch::Request &request, const BoundedFetch::Limits &limits,
    QString *errors, const std::function<void(qint64, qint64)> &progress = {})
{
    // The callbacks use the fetch itself as their context object, so their connections end with it
    // when this scope closes.
    BoundedFetch fetch(request, limits);
    if (progress)
        QObject::connect(&fetch, &BoundedFetch::progress, &fetch, progress);
    QObject::connect(
        &fetch, &BoundedFetch::sslErrors, &fetch, [errors](const QList<QSslError> &list) {
            // Not ignored: the request fails on them.
            for (const QSslError &error : list) {
                qCDebug(lcFoundation) << "TLS error:" << error.errorString();
                if (errors)
                    *errors += error.errorString();
            }
        });
    QEventLoop loop;
    // Connected before the loop runs. The isFinished check below covers a fetch that has already
    // finished: nothing would then answer with finished, and the loop would wait.
    QObject::connect(&fetch, &BoundedFetch::finished, &loop, &QEventLoop::quit);
    // A stop of the program abandons the request rather than waiting for the service.
    if (!fetch.isFinished() && !StopRequest::exec(loop))
        fetch.cancel(QStringLiteral("the program is stopping"));
    if (!fetch.succeeded()) {
        if (errors)
            *errors += fetch.error();
        return {};
    }
    return fetch.body();
}

} // namespace

BoundedFetch::Request HttpHelper::makeRequest(const QString &url)
{
    BoundedFetch::Request request;
    request.url = QUrl(url, QUrl::TolerantMode);
    request.silenceMs = TimeoutMs.load();
    return request;
}

BoundedFetch::Request HttpHelper::makeFormPost(const QString &url, const QByteArray &body)
{
    BoundedFetch::Request request = makeRequest(url);
    request.method = "POST";
    request.contentType = "application/x-www-form-urlencoded";
    request.body = body;
    return request;
}

BoundedFetch::Limits HttpHelper::defaultLimits(qint64 uploadBytes)
{
    BoundedFetch::Limits limits;
    limits.maxBytes = MaxReplyBytes.load();
    // The milliseconds the upload takes at the slowest assumed rate. For example, 1 MiB gives
    // 1048576 * 1000 / 65536 = 16000, so the default deadline of 60000 becomes 76000.
    const qint64 sending = uploadBytes * 1000 / SlowestUploadBytesPerSecond;
    // The sum is a qint64 but the limit is an int, hence the clamp to INT_MAX.
    limits.deadlineMs = int(std::min<qint64>(DeadlineMs.load() + sending, INT_MAX));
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
    HttpHelper *instance = Instance();
    return fetch(
        makeRequest(url), defaultLimits(), errors, [instance, url](qint64 received, qint64 total) {
            instance->emitProgress(url, received, total);
        });
}

bool HttpHelper::download(const QString &url, const QString &filePath, qint64 maxBytes,
    int deadlineMs, QString *errors, const std::function<void(qint64, qint64)> &progress)
{
    BoundedFetch::Limits limits;
    limits.maxBytes = maxBytes;
    // No upload extension applies here, since makeRequest gives a GET without a body.
    limits.deadlineMs = deadlineMs > 0 ? deadlineMs : DeadlineMs.load();
    limits.filePath = filePath;
    // TLS error texts and the failure reason both land in reason. The result is therefore true
    // only when neither was reported, and errors receives the same text.
    QString reason;
    fetch(makeRequest(url), limits, &reason, progress);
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
    // QMap iterates in ascending key order, and each value goes through QVariant::toString. For
    // example, {"b": "x y", "a": "1+1"} gives a=1%2B1&b=x%20y.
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
    const BoundedFetch::Request request = makeFormPost(url, formBody(fields));
    // The body's size extends the deadline, giving a large form time to upload.
    return fetch(request, defaultLimits(request.body.size()), errors);
}

QJsonDocument HttpHelper::postJson(const QString &url, const QMap<QString, QVariant> &fields)
{
    return QJsonDocument::fromJson(post(url, fields));
}
