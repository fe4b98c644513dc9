#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include "foundation/boundedfetch.h"

#include <atomic>
#include <functional>

// One HTTP request as a plain function call: the caller waits in a local event loop (its
// thread's other events keep running meanwhile, so handlers may run re-entrantly) and gets the
// reply body. Used by the online services for their simple exchanges.
//
// Every request has its own connection (nothing shared), two time limits (TimeoutMs
// of silence, DeadlineMs in all) and a size limit (MaxReplyBytes) enforced while reading
// (BoundedFetch). A request that fails - no connection, a TLS error (never ignored), a time or
// size limit, or an HTTP error status - gives an empty body, never an error page;
// the reason goes to the optional error text. A stop of the program (StopRequest) abandons a
// request at once, and one made after it fails at once. Any thread with an event dispatcher
// may call.
class HttpHelper : public QObject
{
    Q_OBJECT
public:
    // Milliseconds without any data after which a request is given up; 30 s unless set.
    static std::atomic<int> TimeoutMs;
    // Largest reply body taken in; a longer reply (announced or received) is cut off and fails,
    // so a wrong or hostile host cannot fill the memory. 16 MiB unless set.
    static std::atomic<qint64> MaxReplyBytes;
    // Milliseconds from the start after which a request is given up however it trickles;
    // 60 s unless set.
    static std::atomic<int> DeadlineMs;

    // The instance that emits progress; created once, also under concurrent first use.
    static HttpHelper *Instance();

    // GET: the body, or empty on failure. errors (optional) collects the TLS error texts, one
    // after the other without separator, and then the reason of a failure.
    static QByteArray get(const QString &url, QString *errors = nullptr);
    // The body of get as JSON; a null document when it is not JSON or the request failed.
    static QJsonDocument getJson(const QString &url);
    // POST of the fields as an HTML form (application/x-www-form-urlencoded, keys in ascending
    // order, UTF-8, every character but A-Z a-z 0-9 - . _ ~ percent-encoded, so '+' is %2B and
    // a blank %20). The body, or empty on failure (reason in errors when given).
    static QByteArray post(
        const QString &url, const QMap<QString, QVariant> &fields, QString *errors = nullptr);
    static QJsonDocument postJson(const QString &url, const QMap<QString, QVariant> &fields);

    // Streams a GET reply of at most maxBytes into filePath (truncated first), giving up after
    // deadlineMs (<= 0: DeadlineMs); true when the whole body arrived. progress (optional) gets
    // the received and announced bytes. Blocks like get.
    static bool download(const QString &url, const QString &filePath, qint64 maxBytes,
        int deadlineMs, QString *errors = nullptr,
        const std::function<void(qint64, qint64)> &progress = {});

    // The request every online client sends: a GET of the address with the silence timeout.
    static BoundedFetch::Request makeRequest(const QString &url);
    // The same as a POST of an HTML form body.
    static BoundedFetch::Request makeFormPost(const QString &url, const QByteArray &body);
    // The limits of an in-memory reply: MaxReplyBytes and DeadlineMs, the deadline extended by
    // the time uploadBytes take at SlowestUploadBytesPerSecond (a long recording on a slow
    // uplink must not fail at the deadline every time).
    static BoundedFetch::Limits defaultLimits(qint64 uploadBytes = 0);
    static constexpr qint64 SlowestUploadBytesPerSecond = 64 * 1024;

    // The form body post sends for the fields.
    static QByteArray formBody(const QMap<QString, QVariant> &fields);

signals:
    // Download progress of a get, with the URL as given; emitted on the calling thread.
    void progress(QString url, qlonglong bytesReceived, qlonglong bytesTotal);

protected:
    HttpHelper() = default;
    void emitProgress(const QString &url, qlonglong received, qlonglong total);
};
