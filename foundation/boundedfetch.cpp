#include "foundation/boundedfetch.h"

#include "foundation/foundationlog.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

BoundedFetch::BoundedFetch(QNetworkReply *reply, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_limits(limits)
{
    m_reply->setParent(this);
    m_reply->setReadBufferSize(ReadBufferBytes);
    if (!m_limits.filePath.isEmpty()) {
        m_file = std::make_unique<QFile>(m_limits.filePath);
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Reported once the event loop runs, so that callers connect first.
            QMetaObject::invokeMethod(
                this, [this] { fail(QStringLiteral("cannot write ") + m_limits.filePath); },
                Qt::QueuedConnection);
        }
    }
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &BoundedFetch::checkAnnounced);
    connect(m_reply, &QIODevice::readyRead, this, &BoundedFetch::readAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &BoundedFetch::onReplyFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this,
        [this](qint64 received, qint64 total) { emit progress(received, total); });
    if (m_limits.deadlineMs > 0) {
        m_deadline.setSingleShot(true);
        // A coarse timer may fire early, before the caller's own clock says the time is up.
        m_deadline.setTimerType(Qt::PreciseTimer);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            fail(QStringLiteral("no complete reply within %1 ms").arg(m_limits.deadlineMs));
        });
        m_deadline.start(m_limits.deadlineMs);
    }
    if (m_reply->isFinished())
        QMetaObject::invokeMethod(this, &BoundedFetch::onReplyFinished, Qt::QueuedConnection);
}

BoundedFetch::~BoundedFetch()
{
    // The reply goes with this object (child); nothing may reach the handlers meanwhile.
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
}

int BoundedFetch::httpStatus() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool BoundedFetch::isTransportFailure() const
{
    if (!m_finished || m_error.isEmpty() || m_tooLarge)
        return false;
    if (m_timedOut || httpStatus() >= 500)
        return true;
    // Qt's content errors are the 4xx answers of a reachable service; every other error (no
    // connection, a cut, a proxy or protocol failure, a server error) is the transport's.
    const QNetworkReply::NetworkError error = m_reply->error();
    return !(
        error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError);
}

void BoundedFetch::cancel(const QString &reason)
{
    fail(reason);
}

void BoundedFetch::checkAnnounced()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBytes) {
        m_tooLarge = true;
        fail(QStringLiteral("the reply is larger than %1 bytes").arg(m_limits.maxBytes));
    }
}

void BoundedFetch::readAvailable()
{
    if (m_finished || m_aborting)
        return;
    // Small pieces: the read buffer stays bounded and nothing is taken in past the limit.
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = m_reply->read(chunk, sizeof chunk);
        if (n <= 0)
            return;
        m_received += n;
        if (m_received > m_limits.maxBytes) {
            m_tooLarge = true;
            fail(QStringLiteral("the reply is larger than %1 bytes").arg(m_limits.maxBytes));
            return;
        }
        if (m_file) {
            if (m_file->write(chunk, n) != n) {
                fail(QStringLiteral("cannot write ") + m_limits.filePath);
                return;
            }
        } else {
            m_body.append(chunk, n);
        }
    }
}

void BoundedFetch::onReplyFinished()
{
    if (m_finished)
        return;
    if (!m_aborting) {
        readAvailable();
        if (m_finished)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            // Qt's reason names the whole address, which may carry a token: cut to the path.
            const QUrl url = m_reply->url();
            const QString shown = url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
            QString reason = m_reply->errorString();
            reason.replace(url.toString(), shown);
            reason.replace(url.toDisplayString(), shown);
            m_error = reason.isEmpty() ? QStringLiteral("request failed") : reason;
        }
    }
    finish();
}

void BoundedFetch::fail(const QString &reason)
{
    if (m_finished)
        return;
    if (m_error.isEmpty())
        m_error = reason;
    m_aborting = true;
    if (!m_reply->isFinished())
        m_reply->abort(); // emits finished, which ends here through onReplyFinished
    finish();
}

void BoundedFetch::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    if (m_file)
        m_file->close();
    if (!m_error.isEmpty()) {
        m_body.clear();
        m_body.squeeze();
        qCDebug(lcFoundation).noquote()
            << "HTTP request failed:"
            << m_reply->url().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo) << m_error;
    }
    emit finished();
}
