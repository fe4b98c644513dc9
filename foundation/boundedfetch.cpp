/*
 * Performs one bounded HTTP(S) exchange over a raw socket read on its own thread. The constructor
 * opens the optional file, arms the timers and calls connectTo, which builds the socket and an
 * HttpReplyParser whose head and body sinks are onHead and onBody. sendRequest writes the request
 * once the socket is connected or encrypted, and readAvailable feeds the parser. That ends in
 * onComplete, a failure, or a redirect that swaps socket and parser and reconnects from the event
 * loop. Every end passes through fail and finish, both guarded by m_finished, so finished() is
 * emitted once; setup errors are queued so callers can connect first.
 */
#include "foundation/boundedfetch.h"

#include "foundation/foundationlog.h"

#include <QCoreApplication>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

bool isRedirect(int status)
{
    // Other 3xx codes such as 304 are not followed; onComplete treats them as failed answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int aPort
        = a.port(a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    const int bPort
        = b.port(b.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && aPort == bPort;
}

} // namespace

BoundedFetch::BoundedFetch(const Request &request, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_limits(limits)
    , m_url(request.url)
{
    // The file is opened before any network work; when it cannot be opened, no timer is started
    // and no connection is made.
    if (!m_limits.filePath.isEmpty()) {
        m_file = std::make_unique<QFile>(m_limits.filePath);
        if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Reported once the event loop runs, so that callers connect first.
            QMetaObject::invokeMethod(
                this, [this] { fail(QStringLiteral("cannot write ") + m_limits.filePath, false); },
                Qt::QueuedConnection);
            return;
        }
    }
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        fail(QStringLiteral("no data for %1 ms").arg(m_request.silenceMs), true);
    });
    // Started once here and never restarted, so the deadline covers every redirect hop, not just
    // the first.
    if (m_limits.deadlineMs > 0) {
        m_deadline.setSingleShot(true);
        // A coarse timer may fire early, before the caller's own clock says the time is up.
        m_deadline.setTimerType(Qt::PreciseTimer);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            fail(QStringLiteral("no complete reply within %1 ms").arg(m_limits.deadlineMs), true);
        });
        m_deadline.start(m_limits.deadlineMs);
    }
    connectTo(m_url);
}

BoundedFetch::~BoundedFetch()
{
    // closeSocket disconnects first, so aborting during destruction sends no signal back into this
    // object.
    closeSocket();
}

// Requires a finished request with a reason, and excludes the size limit even though that path
// already records a non-transport failure.
bool BoundedFetch::isTransportFailure() const
{
    return m_finished && !m_error.isEmpty() && !m_tooLarge && m_transportFailure;
}

void BoundedFetch::cancel(const QString &reason)
{
    fail(reason, false);
}

QString BoundedFetch::shownUrl() const
{
    // The query may carry a token: never in a log line or a reason.
    return m_url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

void BoundedFetch::connectTo(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    QString problem;
    // Each check runs before a socket exists; a problem is queued because connectTo may be called
    // from the constructor.
    if (!secure && scheme != QLatin1String("http"))
        problem = QStringLiteral("not an HTTP or HTTPS address: ") + shownUrl();
    else if (url.host().isEmpty())
        problem = QStringLiteral("the address names no host: ") + shownUrl();
    else if (secure && !QSslSocket::supportsSsl())
        problem = QStringLiteral("TLS is not available for ") + shownUrl();
    if (!problem.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, problem] { fail(problem, true); }, Qt::QueuedConnection);
        return;
    }

    // The HEAD flag tells the parser that no body follows the head.
    m_parser = std::make_unique<HttpReplyParser>(m_request.method == "HEAD");
    // onHead and onBody return false after a redirect or a failure; otherwise they return true.
    m_parser->setHeadSink([this] { return onHead(); });
    m_parser->setBodySink([this](const char *data, qsizetype size) { return onBody(data, size); });

    // QSslSocket derives from QTcpSocket, so one pointer holds either kind.
    QSslSocket *tls = secure ? new QSslSocket : nullptr;
    m_socket.reset(tls ? tls : new QTcpSocket);
    // The bound that keeps a reply's memory independent of how fast this thread reads.
    m_socket->setReadBufferSize(ReadBufferBytes);
    connect(m_socket.get(), &QIODevice::readyRead, this, &BoundedFetch::readAvailable);
    connect(m_socket.get(), &QIODevice::bytesWritten, this, [this](qint64 written) {
        m_written += written;
        if (m_request.silenceMs > 0)
            m_silence.start(m_request.silenceMs);
    });
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &BoundedFetch::onClosed);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError error) {
            // A reply sent with "Connection: close" may end with the peer closing, so that error
            // goes to onClosed, where a complete body can still count.
            if (error == QAbstractSocket::RemoteHostClosedError)
                onClosed();
            else
                fail(m_socket->errorString(), true);
        });
    if (tls) {
        // Not ignored: the handshake fails on them and so does the request.
        connect(tls, &QSslSocket::sslErrors, this, &BoundedFetch::sslErrors);
        connect(tls, &QSslSocket::encrypted, this, &BoundedFetch::sendRequest);
        tls->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        connect(m_socket.get(), &QAbstractSocket::connected, this, &BoundedFetch::sendRequest);
        m_socket->connectToHost(url.host(), quint16(url.port(80)));
    }
    // Covers the connect and the handshake: silence before any byte also fails the request.
    if (m_request.silenceMs > 0)
        m_silence.start(m_request.silenceMs);
}

void BoundedFetch::sendRequest()
{
    QByteArray target
        = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal needs brackets in the Host header: "::1" becomes "[::1]".
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool secure = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int defaultPort = secure ? 443 : 80;
    if (m_url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(m_url.port());
    QString agent = QCoreApplication::applicationName();
    // Without an application name, a fixed name is sent as the agent.
    if (agent.isEmpty())
        agent = QStringLiteral("Orvex");

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\n";
    head += "Host: " + host + "\r\n";
    head += "User-Agent: " + agent.toUtf8() + "\r\n";
    head += "Accept: */*\r\n";
    // Identity encoding means no compression, so the bytes counted against maxBytes are the bytes
    // stored.
    head += "Accept-Encoding: identity\r\n";
    head += "Connection: close\r\n";
    if (m_request.method != "GET" && m_request.method != "HEAD") {
        if (!m_request.contentType.isEmpty())
            head += "Content-Type: " + m_request.contentType + "\r\n";
        // Every method other than GET and HEAD announces its length, even an empty body (0).
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    }
    head += "\r\n";
    const bool withBody = m_request.method != "GET" && m_request.method != "HEAD";
    // Reset for each hop, so the completeness check in onComplete measures only this hop's
    // request.
    m_written = 0;
    m_requestBytes = head.size() + (withBody ? m_request.body.size() : 0);
    m_socket->write(head);
    if (withBody)
        m_socket->write(m_request.body);
}

void BoundedFetch::readAvailable()
{
    // A redirect swaps the socket and the parser, and a failure ends everything: stop reading
    // from the old ones at once.
    QTcpSocket *const socket = m_socket.get();
    HttpReplyParser *const parser = m_parser.get();
    char chunk[64 * 1024];
    // The pointers captured above are compared on each pass, so a redirect or failure inside feed
    // ends the loop.
    while (!m_finished && m_socket.get() == socket && m_parser.get() == parser) {
        const qint64 n = socket->read(chunk, sizeof chunk);
        // Zero means the socket buffer is drained; the next readyRead resumes.
        if (n <= 0)
            return;
        if (m_request.silenceMs > 0)
            m_silence.start(m_request.silenceMs);
        parser->feed(QByteArrayView(chunk, n));
        if (m_finished || m_parser.get() != parser)
            return;
        if (parser->state() == HttpReplyParser::State::Failed) {
            fail(parser->error(), true);
            return;
        }
        if (parser->isDone()) {
            onComplete();
            return;
        }
    }
}

void BoundedFetch::onClosed()
{
    // No parser exists when connectTo refused the address.
    if (m_finished || !m_parser)
        return;
    HttpReplyParser *const parser = m_parser.get();
    // Bytes still buffered are read first; telling the parser about the close before that would
    // cut the body short.
    readAvailable();
    if (m_finished || m_parser.get() != parser)
        return;
    // closed() lets the parser complete a body that ends with the connection; otherwise its error
    // becomes the reason, and fail substitutes "request failed" for an empty one.
    parser->closed();
    if (parser->isDone())
        onComplete();
    else
        fail(parser->error(), true);
}

bool BoundedFetch::onHead()
{
    // A redirect status without a Location header is treated as a final answer.
    if (isRedirect(m_parser->status()) && !m_parser->header("Location").isEmpty())
        return redirect();
    // The announced length is checked before any body byte is stored.
    if (m_parser->contentLength() > m_limits.maxBytes) {
        m_tooLarge = true;
        fail(QStringLiteral("the reply is larger than %1 bytes").arg(m_limits.maxBytes), false);
        return false;
    }
    return true;
}

bool BoundedFetch::onBody(const char *data, qsizetype size)
{
    m_received += size;
    // Exactly maxBytes is allowed; the chunk that brings the total to maxBytes + 1 fails.
    if (m_received > m_limits.maxBytes) {
        m_tooLarge = true;
        fail(QStringLiteral("the reply is larger than %1 bytes").arg(m_limits.maxBytes), false);
        return false;
    }
    if (m_file) {
        if (m_file->write(data, size) != size) {
            fail(QStringLiteral("cannot write ") + m_limits.filePath, false);
            return false;
        }
    } else {
        m_body.append(data, size);
    }
    emit progress(m_received, m_parser->contentLength());
    return true;
}

bool BoundedFetch::redirect()
{
    const QUrl next
        = m_url.resolved(QUrl::fromEncoded(m_parser->header("Location"), QUrl::TolerantMode));
    const QString scheme = next.scheme().toLower();
    // Counted before any other check: with MaxRedirects 5, the sixth redirect fails.
    if (++m_redirects > MaxRedirects) {
        fail(QStringLiteral("more than %1 redirects").arg(MaxRedirects), false);
        return false;
    }
    if (scheme == QLatin1String("http")
        && m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        fail(QStringLiteral("a redirect from HTTPS to plain HTTP was refused"), false);
        return false;
    }
    // 303, and 301/302 after a POST, as browsers do: the next request is a plain GET.
    const int status = m_parser->status();
    // A POST answered 302 is repeated as a GET with no body; a 307 or 308 keeps the method and
    // body.
    if (status == 303 || ((status == 301 || status == 302) && m_request.method == "POST")) {
        m_request.method = "GET";
        m_request.body.clear();
        m_request.contentType.clear();
    }
    // A body (a form with a secret, a recording) goes only where it was addressed: 307 and 308
    // would send it again to whatever host the answer names.
    const bool withBody = m_request.method != "GET" && m_request.method != "HEAD";
    if (withBody && !sameOrigin(m_url, next)) {
        fail(QStringLiteral("a redirect of a request with a body to another host was refused"),
            false);
        return false;
    }
    // Inside one of the socket's own signals: it goes once control is back in the event loop.
    closeSocket();
    // release keeps the unique_ptr from deleting the socket now; deleteLater frees it from the
    // event loop.
    m_socket.release()->deleteLater();
    m_url = next;
    // Queued: this runs inside the current parser, which must outlive its own call.
    QMetaObject::invokeMethod(
        this,
        [this, next] {
            if (!m_finished)
                connectTo(next);
        },
        Qt::QueuedConnection);
    // False tells the parser to stop, since this reply is no longer wanted.
    return false;
}

void BoundedFetch::onComplete()
{
    const int status = m_parser->status();
    if (status >= 200 && status < 300) {
        // A service may answer and close before it read the request: what it confirmed is not
        // what was sent, so nothing counts as delivered unless all of it went out.
        if (m_written < m_requestBytes)
            fail(QStringLiteral("the service answered before the whole request was sent (%1 of "
                                "%2 bytes)")
                     .arg(m_written)
                     .arg(m_requestBytes),
                true);
        else
            finish();
        return;
    }
    // For example "the service answered 404 Not Found"; only 5xx answers count as transport
    // failures.
    QString reason = QStringLiteral("the service answered %1").arg(status);
    const QString text = QString::fromLatin1(m_parser->reason());
    if (!text.isEmpty())
        reason += QLatin1Char(' ') + text;
    fail(reason, status >= 500);
}

void BoundedFetch::fail(const QString &reason, bool transport)
{
    // The first reason wins; any later failure, such as an error from the aborted socket, is
    // dropped.
    if (m_finished)
        return;
    m_error = reason.isEmpty() ? QStringLiteral("request failed") : reason;
    m_transportFailure = transport;
    finish();
}

void BoundedFetch::closeSocket()
{
    if (!m_socket)
        return;
    // Disconnecting first keeps abort from calling back into onClosed or fail.
    m_socket->disconnect(this);
    m_socket->abort(); // its buffers go now; the object goes with this one
}

void BoundedFetch::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_silence.stop();
    closeSocket();
    if (m_file)
        m_file->close();
    if (!m_error.isEmpty()) {
        // A failed request keeps no body, and squeeze also releases the buffer's capacity.
        m_body.clear();
        m_body.squeeze();
        qCDebug(lcFoundation).noquote() << "HTTP request failed:" << shownUrl() << m_error;
    }
    // Emitted last, after the timers, socket and file are closed and the state is final.
    emit finished();
}
