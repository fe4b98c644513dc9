#include "api/htwsserver.h"

#include "api/apilog.h"
#include "api/apimessage.h"
#include "api/apireferencebuilder.h"
#include "api/cappedtcpserver.h"
#include "api/commandinfoholder.h"
#include "api/help.h"
#include "api/httpreply.h"
#include "api/htwscommand.h"
#include "api/requestorigin.h"
#include "foundation/fileutilities.h"
#include "foundation/globalconsole.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

HTWSServer::HTWSServer(int httpPort, int webSocketPort, const QString &webFolder,
    const QString &serverName, QObject *parent, const QHostAddress &address)
    : QObject(parent)
    , webSocketPort(webSocketPort)
    , httpPort(httpPort)
    , webFolder(FileUtilities::FolderSlash(webFolder))
    , m_address(address)
    , m_files(this->webFolder)
{
    help = new Help(this);
    commands.append(help);
    webSocketServer = new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this);
    webSocketServer->setHandshakeTimeout(-1);
    httpServer = new QHttpServer(this);
    m_httpListener = new CappedTcpServer(httpServer);
    m_httpListener->setMaxPendingBytes(m_maxBodyBytes + MaxHeaderBytes);
    m_httpListening = m_httpListener->listen(m_address, quint16(httpPort));
    if (m_httpListening) {
        this->httpPort = m_httpListener->serverPort();
        httpServer->bind(m_httpListener);
    } else {
        reportListenFailure(QStringLiteral("HTTP"), httpPort, m_httpListener->errorString());
    }
}

HTWSServer::~HTWSServer()
{
    // Client sockets go before the servers: a socket outliving its server touches freed memory.
    const auto open = clients;
    clients.clear();
    for (QWebSocket *socket : open) {
        socket->disconnect(this);
        delete socket;
    }
    delete webSocketServer;
    webSocketServer = nullptr;
}

void HTWSServer::reportListenFailure(const QString &what, int port, const QString &reason)
{
    const QString text = QStringLiteral("API %1 server cannot listen on port %2: %3")
                             .arg(what)
                             .arg(port)
                             .arg(reason);
    qCWarning(lcApi).noquote() << text;
    GlobalConsole::writeLine(text);
}

void HTWSServer::setSizeLimits(qint64 maxBodyBytes, qint64 maxWebSocketMessageBytes)
{
    m_maxBodyBytes = maxBodyBytes;
    m_httpListener->setMaxPendingBytes(maxBodyBytes + MaxHeaderBytes);
    m_maxWebSocketMessageBytes = maxWebSocketMessageBytes;
}

bool HTWSServer::isListeningWebSocket() const
{
    return webSocketServer && webSocketServer->isListening();
}

void HTWSServer::start()
{
    if (!webSocketServer->isListening()) {
        if (webSocketServer->listen(m_address, quint16(webSocketPort)))
            webSocketPort = webSocketServer->serverPort();
        else
            reportListenFailure(
                QStringLiteral("WebSocket"), webSocketPort, webSocketServer->errorString());
    }
    if (!queueTimer) {
        queueTimer = new QTimer(this);
        queueTimer->setInterval(QueueIntervalMs);
        // A coarse timer may fire up to 5 % late; clients expect their reply within one tick.
        queueTimer->setTimerType(Qt::PreciseTimer);
        connect(queueTimer, &QTimer::timeout, this, &HTWSServer::processQueuedMessages,
            Qt::QueuedConnection);
    }
    queueTimer->start();
    const auto queuedOnce = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(webSocketServer, &QWebSocketServer::newConnection, this, &HTWSServer::onNewConnection,
        queuedOnce);
    connect(
        webSocketServer, &QWebSocketServer::sslErrors, this, &HTWSServer::onSslErrors, queuedOnce);
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        // Answered during the handshake, so it must be a direct connection.
        connect(
            webSocketServer, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator *authenticator) {
                const bool allowed = RequestOrigin::mayDrive(authenticator->origin(), QString());
                if (!allowed)
                    qCWarning(lcApi).noquote()
                        << "Refused a WebSocket connection from a page of another site";
                authenticator->setAllowed(allowed);
            },
            Qt::DirectConnection);
        // No routes exist, so every request, whatever its method and path, lands here.
        httpServer->setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                handleHttpRequest(request, responder);
            });
    }
}

void HTWSServer::stop()
{
    webSocketServer->close();
    webSocketServer->disconnect(this);
}

void HTWSServer::updateCommandReference()
{
    commandMap.clear();
    for (HTWSCommand *command : std::as_const(commands))
        commandMap.insert(command->name().toLower(), command);
    CommandInfoHolder holder;
    holder.collect(commands);
    help->setCommandInfo(&holder);
}

QString HTWSServer::processManualMessage(const QString &message)
{
    return QString::fromUtf8(
        QJsonDocument(processAnyMessage(message, {})).toJson(QJsonDocument::Compact));
}

namespace {

// Qt's server keeps every connection open; a client that asked for "Connection: close" (and may
// read until the server closes) is closed once its answer is written.
QString headerValue(const QHttpServerRequest &request, const char *name)
{
    for (const auto &header : request.headers()) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(header.second);
    }
    return {};
}

bool wantsClose(const QHttpServerRequest &request)
{
    for (const auto &header : request.headers())
        if (header.first.compare("connection", Qt::CaseInsensitive) == 0)
            return header.second.toLower().contains("close");
    return false;
}

void sendReply(
    const HttpReply &reply, const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    reply.send(responder);
    if (wantsClose(request))
        if (QTcpSocket *socket = responder.socket())
            socket->disconnectFromHost();
}

} // namespace

void HTWSServer::handleHttpRequest(
    const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QString urlText = ApiMessage::urlText(request.url().toString());
    ApiMessage::Request parsed = ApiMessage::fromUrlText(urlText);

    if (parsed.name == QLatin1String("api")) {
        sendReply(
            HttpReply::file(referencePage(), QStringLiteral("text/html")), request, responder);
        return;
    }
    if (parsed.name.contains(QLatin1Char('.')) || parsed.name.isEmpty()) {
        const QString relative = parsed.name.isEmpty() ? QStringLiteral("index.html") : urlText;
        const QString path = m_files.resolve(relative);
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
            sendReply(
                HttpReply::file(file.readAll(), WebFolder::contentType(path)), request, responder);
            return;
        }
        if (!parsed.name.isEmpty())
            qCDebug(lcApi).noquote()
                << "File does not exist or cannot be open" << m_files.displayPath(relative);
    }

    QJsonObject result;
    bool ok = false;
    if (!RequestOrigin::mayDrive(
            headerValue(request, "Origin"), headerValue(request, "Sec-Fetch-Site"))) {
        result.insert(QStringLiteral("command"), parsed.name);
        result.insert(QStringLiteral("error"),
            QStringLiteral("Requests from pages of other sites are refused"));
        qCWarning(lcApi).noquote()
            << "Refused a request from a page of another site:" << parsed.name;
    } else if (request.body().size() > m_maxBodyBytes) {
        result.insert(QStringLiteral("command"), parsed.name);
        result.insert(QStringLiteral("error"),
            QStringLiteral("The request body is larger than %1 bytes").arg(m_maxBodyBytes));
    } else {
        ok = processMessage(Referrer::HTTP, parsed.name, result, request.body(), parsed.args);
    }
    result.insert(QStringLiteral("result"), ok);
    result.insert(QStringLiteral("time"), ApiMessage::replyTime());
    sendReply(HttpReply::json(result, parsed.args.contains(QStringLiteral("pretty"))), request,
        responder);
}

QByteArray HTWSServer::referencePage()
{
    // Built once: commands registered afterwards never reach the page.
    if (m_referencePage.isEmpty())
        m_referencePage = APIReferenceBuilder(referenceTemplate, this).build().toUtf8();
    return m_referencePage;
}

QJsonObject HTWSServer::processAnyMessage(const QString &message, const QByteArray &body)
{
    ApiMessage::Request parsed = ApiMessage::fromMessage(message);
    QJsonObject result;
    if (!parsed.jsonError.isEmpty())
        result.insert(QStringLiteral("jsonError"), parsed.jsonError);
    if (!parsed.name.isEmpty()) {
        result.insert(QStringLiteral("command"), parsed.name);
        const bool ok
            = processMessage(Referrer::WEB_SOCKET, parsed.name, result, body, parsed.args);
        result.insert(QStringLiteral("result"), ok);
    } else {
        result.insert(QStringLiteral("error"), ApiMessage::missingNameError());
        result.insert(QStringLiteral("result"), false);
    }
    result.insert(QStringLiteral("time"), ApiMessage::replyTime());
    return result;
}

bool HTWSServer::processMessage(Referrer referrer, QString &action, QJsonObject &result,
    const QByteArray &body, QMap<QString, QString> &args)
{
    action = action.toLower();
    result.insert(QStringLiteral("command"), action);
    HTWSCommand *command = commandMap.value(action);
    if (!command) {
        result.insert(QStringLiteral("error"),
            QStringLiteral("Unsupported command '%1'. Please use 'help' command to see the list "
                           "of supported commands")
                .arg(action));
        return false;
    }
    if (body.isEmpty())
        return command->processCommand(referrer, result, args);
    QByteArray bodyCopy = body;
    return command->processCommandWithBody(referrer, result, args, bodyCopy);
}

void HTWSServer::onNewConnection()
{
    while (QWebSocket *socket = webSocketServer->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(quint64(m_maxWebSocketMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(m_maxWebSocketMessageBytes));
        connect(socket, &QWebSocket::textMessageReceived, this, &HTWSServer::processTextMessage);
        connect(
            socket, &QWebSocket::binaryMessageReceived, this, &HTWSServer::processBinaryMessage);
        connect(socket, &QWebSocket::disconnected, this, &HTWSServer::socketDisconnected);
        clients.insert(socket);
    }
}

void HTWSServer::processTextMessage(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (socket && clients.contains(socket))
        messageQueue.append(QueuedMessage {socket, message});
}

void HTWSServer::processBinaryMessage(const QByteArray &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (socket && clients.contains(socket))
        socket->sendBinaryMessage(message);
}

void HTWSServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    clients.remove(socket);
    socket->deleteLater();
}

void HTWSServer::onSslErrors(const QList<QSslError> &)
{
    qCDebug(lcApi) << "Ssl errors occurred";
}

void HTWSServer::processQueuedMessages()
{
    // Each entry leaves the queue before it is handled: a command that waits in a local event
    // loop lets this run again nested, and the nested drain must see only the remaining entries.
    while (!messageQueue.isEmpty()) {
        const QueuedMessage entry = messageQueue.takeFirst();
        QWebSocket *socket = entry.socket.data();
        if (!socket || !clients.contains(socket))
            continue;
        const QJsonObject reply = processAnyMessage(entry.text, {});
        // The client may have left while the command ran.
        socket = entry.socket.data();
        if (socket && clients.contains(socket))
            socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    }
}
