/*
 * Runs the plain HTTP front end. A capped listener accepts sockets and wraps each one in an
 * HttpConnection, which passes every complete request through WkHttpRequestHandler to action.
 * action first lets preaction rewrite the path. For local hosts with an allowed origin, it then
 * asks the raw handlers, then the JSON handlers, then onAction. Requests nobody took go to
 * "/hello", to a base64 download named by "asfile", or to a file of the folder; whatever remains
 * gets a JSON reply carrying "result" and "time". The listener's pending-byte cap is kept at the
 * body limit plus the head limit, so setMaxBodyBytes changes both.
 */
#include "api/wkhttpserver.h"

#include "api/actionhandler.h"
#include "api/apilog.h"
#include "api/apimessage.h"
#include "api/cappedtcpserver.h"
#include "api/connectiongate.h"
#include "api/httpconnection.h"
#include "api/httprequest.h"
#include "api/htwsserver.h"
#include "api/rawactionhandler.h"
#include "api/requestorigin.h"
#include "api/webfolder.h"
#include "api/wkhttprequesthandler.h"
#include "foundation/fileutilities.h"
#include "foundation/hexdigit.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QTcpSocket>

namespace {

// Percent-decoding as UTF-8, once; a "%" not followed by two hex digits stays as it is.
QString percentDecoded(const QString &text)
{
    // Decodes bytes and only then builds the UTF-8 text, so "%C3%A9" becomes the two bytes of "é"
    // rather than two separate characters.
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // The bound makes sure both digits exist: "50%" or a trailing "%4" keep their "%", and so
        // does "%zz".
        if (in[i] == '%' && i + 2 < in.size() && hexDigitValue(in[i + 1]) >= 0
            && hexDigitValue(in[i + 2]) >= 0) {
            // Example: "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
            out += char(hexDigitValue(in[i + 1]) * 16 + hexDigitValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

QMap<QString, QString> WkHttpServer::parseUrl(const QString &url)
{
    QMap<QString, QString> args;
    // Only the first "?" splits the URL; any later "?" stays inside a value.
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    if (question < 0)
        return args;
    const QStringList items = url.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Example: "?a=1&b&c=x=y" gives a → "1", b → a null value (no "="), and c → "x=y", because
        // only the first "=" splits.
        const QString key = percentDecoded(item.left(equals < 0 ? item.size() : equals).trimmed());
        const QString value = equals < 0 ? QString() : percentDecoded(item.mid(equals + 1));
        // QMap::insert replaces an existing key, which is why a later duplicate wins.
        args.insert(key, value);
    }
    return args;
}

WkHttpServer::WkHttpServer(
    unsigned int port, const QString &folder, QObject *parent, const QHostAddress &address)
    : QObject(parent)
    , port(port)
    , m_handler(std::make_unique<WkHttpRequestHandler>(this))
{
    // The folder exists before listening starts, so files can be served from the first request.
    FileUtilities::createIfNotExists(folder);
    setFolder(folder);
    // The gate is made before the listener, which takes it to count and refuse connections.
    m_gate = new ConnectionGate(this);
    listener = new CappedTcpServer(CappedTcpServer::Role::Http, m_gate, this);
    // Lets the listener hold one request of the largest allowed size, head and body together.
    listener->setMaxPendingBytes(m_maxBodyBytes + HTWSServer::MaxHeaderBytes);
    connect(listener, &QTcpServer::newConnection, this, &WkHttpServer::acceptConnections);
    if (listener->listen(address, quint16(port))) {
        // Stores the port actually bound, which matters when port 0 asked the system to choose
        // one; on failure the requested value stays.
        this->port = listener->serverPort();
    } else {
        qCWarning(lcApi).noquote()
            << QStringLiteral("Plain HTTP front end cannot listen on port %1: %2")
                   .arg(port)
                   .arg(listener->errorString());
    }
}

WkHttpServer::~WkHttpServer()
{
    // Connections (and their sockets) go before the listener and the gate that count them.
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
    delete listener;
    listener = nullptr;
}

void WkHttpServer::acceptConnections()
{
    // Loops until nothing is pending, so every connection waiting together is accepted from one
    // signal.
    while (QTcpSocket *socket = listener->nextPendingConnection())
        new HttpConnection(
            socket, listener, m_handler.get(), {HTWSServer::MaxHeaderBytes, m_maxBodyBytes}, this);
}

void WkHttpServer::addAction(ActionHandler *handler)
{
    // A null handler is ignored; the same handler added twice is appended twice.
    if (handler)
        actions.append(handler);
}

void WkHttpServer::addAction(RawActionHandler *handler)
{
    if (handler)
        rawActions.append(handler);
}

void WkHttpServer::setFolder(const QString &folder)
{
    this->folder = FileUtilities::FolderSlash(folder);
}

bool WkHttpServer::isListening() const
{
    return listener->isListening();
}

quint16 WkHttpServer::serverPort() const
{
    return listener->serverPort();
}

void WkHttpServer::setMaxBodyBytes(qint64 bytes)
{
    m_maxBodyBytes = bytes;
    // Keeps the pending-byte cap in step with the new body limit, as the constructor does.
    listener->setMaxPendingBytes(bytes + HTWSServer::MaxHeaderBytes);
}

void WkHttpServer::setLimits(const ConnectionLimits &limits)
{
    m_gate->setLimits(limits);
    // The gate takes the new limits first; the listener then applies them.
    listener->applyLimits();
}

int WkHttpServer::openConnections() const
{
    return listener->openConnections();
}

namespace {

bool matches(const QString &path, const QString &name)
{
    // A prefix test ignoring case: a handler named "stat" also takes "/STATUS" and "/stats/x".
    return path.startsWith(QLatin1Char('/') + name, Qt::CaseInsensitive);
}

QByteArray contentRange(qsizetype size)
{
    // Example: size 10 gives "bytes 0-9/10"; size 0 gives "bytes 0-0/0" because of the qMax.
    return "bytes 0-" + QByteArray::number(qMax<qsizetype>(size - 1, 0)) + '/'
        + QByteArray::number(size);
}

} // namespace

bool WkHttpServer::action(QString path, HttpRequest &request, HttpResponse &response)
{
    QJsonObject result {{QStringLiteral("result"), false}};
    // The query arguments come from the raw path, because path arrives already decoded.
    QMap<QString, QString> args = parseUrl(QString::fromUtf8(request.rawPath));
    // A separate body, so changes made by handlers or onAction receivers through their references
    // stay out of the request.
    QByteArray body = request.body;
    bool handled = false;

    // path is passed by reference here, so a receiver's rewrite changes all the routing below.
    emit preaction(path);

    // Handlers and the owner's commands drive the program: a page of another site, or one whose
    // name was rebound to this machine, does not reach them (the API server's rule).
    const bool foreignHost
        = !RequestOrigin::isLocalHost(QString::fromLatin1(request.header("Host")));
    const bool mayDrive = !foreignHost
        && RequestOrigin::mayDrive(QString::fromLatin1(request.header("Origin")),
            QString::fromLatin1(request.header("Sec-Fetch-Site")));

    if (mayDrive) {
        // Only the first raw handler whose name matches is asked.
        for (RawActionHandler *handler : std::as_const(rawActions)) {
            if (matches(path, handler->name)) {
                handled = handler->action(args, body, response);
                // The handler wrote the whole answer.
                if (handled)
                    return true;
                // A matching raw handler that declines still ends the raw search; the JSON
                // handlers are asked next.
                break;
            }
        }
        if (!handled) {
            for (ActionHandler *handler : std::as_const(actions)) {
                if (matches(path, handler->name)) {
                    // Only the first matching JSON handler is asked, and its return value decides
                    // whether the request counts as handled.
                    handled = handler->action(args, body, result);
                    break;
                }
            }
        }
        if (!handled) {
            // Sets the peer that actionPeer reports during the emit only; the rollback restores
            // the previous value afterwards.
            const QScopedValueRollback<QHostAddress> peer(m_actionPeer, request.peerAddress);
            emit onAction(path, args, body, result, handled);
            // A receiver that set "result" to true counts as having handled the request, even when
            // it left handled false.
            if (result.value(QStringLiteral("result")) == QJsonValue(true))
                handled = true;
        }
    }

    // An "asfile" key sends the request down the file branch even after a handler took it.
    if (!handled || result.contains(QStringLiteral("asfile"))) {
        // An exact, case-sensitive match, served to anyone.
        if (path == QLatin1String("/hello")) {
            result.insert(QStringLiteral("hello"), QStringLiteral("there"));
            handled = true;
        } else {
            if (path.isEmpty() || path == QLatin1String("/"))
                path = QStringLiteral("/index.html");
            // A download is sent whatever the path is, before any file lookup.
            if (result.contains(QStringLiteral("asfile")))
                return sendDownload(result, response);
            // The leading "/" is dropped so the name is relative to the folder; a file that is
            // missing or refused falls through to the JSON reply.
            if (sendFile(path.startsWith(QLatin1Char('/')) ? path.mid(1) : path, response))
                return true;
        }
    }

    // Keeps a true result set by a receiver; otherwise "result" mirrors handled. Example: a
    // handler that returned true but left "result" false gets true.
    if (result.value(QStringLiteral("result")) != QJsonValue(true))
        result.insert(QStringLiteral("result"), handled);
    // Reported only when nothing at all answered, so a file or "/hello" served to a refused page
    // leaves no trace.
    if (!mayDrive && !handled) {
        // Counted and logged only here: files and "/hello" are served to anyone.
        if (foreignHost)
            m_gate->refuse(ConnectionGate::Refusal::ForeignHost, request.peerAddress);
        else
            // Quoted: the path is the client's text, line breaks included.
            qCWarning(lcApi) << "Plain HTTP front end refused a request from a page of another "
                                "site:"
                             << path;
        result.insert(QStringLiteral("error"),
            QStringLiteral("Requests from pages of other sites are refused"));
    }
    result.insert(QStringLiteral("time"), ApiMessage::replyTime());
    response.setHeader("Content-Type", "text/json; charset=UTF-8");
    // Any "pretty" argument, whatever its value, gives indented JSON.
    response.write(QJsonDocument(result).toJson(args.contains(QStringLiteral("pretty"))
                           ? QJsonDocument::Indented
                           : QJsonDocument::Compact),
        true);
    return true;
}

bool WkHttpServer::sendDownload(const QJsonObject &result, HttpResponse &response)
{
    // "asfile" carries the whole file as base64 text.
    const QByteArray data
        = QByteArray::fromBase64(result.value(QStringLiteral("asfile")).toString().toLatin1());
    // The name ends up inside a quoted header value: quotes and backslashes would end it early.
    QString filename = result.value(QStringLiteral("filename")).toString();
    // Example: a"b\c.txt becomes abc.txt.
    filename.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Length", QByteArray::number(data.size()));
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Content-Disposition", "attachment; filename=\"" + filename.toUtf8() + '"');
    // The range always names the whole data, from byte 0 to the last byte.
    response.setHeader("Content-Range", contentRange(data.size()));
    response.write(data, true);
    return true;
}

bool WkHttpServer::sendFile(const QString &name, HttpResponse &response)
{
    // Only files inside the folder: a backslash (a separator on Windows) or a colon (":/" of
    // resources, drive letters) never names one; WebFolder refuses "..", absolute paths and links
    // that lead out.
    if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':'))) {
        qCDebug(lcApi) << "Plain HTTP front end refused the path" << name;
        return false;
    }
    // resolve gives an empty path for a name outside the folder; that case and an unreadable file
    // both return false, leaving the JSON reply to the caller.
    const QString path = WebFolder(folder).resolve(name);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // The whole file is held in memory and sent as one write.
    const QByteArray data = file.readAll();
    QString type = WebFolder::contentType(path);
    if (type.contains(QLatin1String("html")) || type.contains(QLatin1String("javascript")))
        type += QStringLiteral("; charset=UTF-8");
    response.setHeader("Content-Type", type.toUtf8());
    response.setHeader("Content-Length", QByteArray::number(data.size()));
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Connection", "keep-alive");
    response.setHeader("Keep-Alive", "timeout=30, max=1000");
    // Video types get a Content-Range covering the whole file.
    if (type.endsWith(QLatin1String("mp4")) || type.endsWith(QLatin1String("webm")))
        response.setHeader("Content-Range", contentRange(data.size()));
    response.write(data, true);
    return true;
}
