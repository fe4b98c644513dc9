#include "api/htwsserver.h"

#include "api/apilog.h"
#include "api/apimessage.h"
#include "api/apireferencebuilder.h"
#include "api/cappedtcpserver.h"
#include "api/commandinfoholder.h"
#include "api/deferredjson.h"
#include "api/help.h"
#include "api/httpreply.h"
#include "api/htwscommand.h"
#include "api/pacedconnection.h"
#include "api/pacedsocket.h"
#include "api/pacedwebsocket.h"
#include "api/replyjson.h"
#include "api/replyoutbox.h"
#include "api/replypump.h"
#include "api/replystream.h"
#include "api/replyworker.h"
#include "api/requestframer.h"
#include "api/requestorigin.h"
#include "api/websocketflow.h"
#include "api/wkhttpserver.h"
#include "foundation/fileutilities.h"
#include "foundation/globalconsole.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <utility>

namespace {

// The peer of the network message being handled (null for none, as for the window's bridge):
// set around each network road's call of processMessage, rolled back after it, so a message
// handled in a command's local event loop meanwhile has its own.
thread_local QHostAddress messagePeer;

} // namespace

// One HTTP answer waiting in its connection's outbox: its bytes, or a reply leaving in pieces,
// and how its request wants it (version, HEAD, persistence).
struct HttpAnswer
{
    QByteArray bytes;
    std::shared_ptr<ReplyStream> stream;
    RequestFramer::Manner manner;
};

// One message for a WebSocket client in its outbox: a text, a binary echo (its bytes held
// meanwhile) or a text reply leaving in pieces.
struct WebSocketOut
{
    QString text;
    QByteArray binary;
    bool isBinary = false;
    qint64 heldBytes = 0;
    std::shared_ptr<ReplyStream> stream;
};

HTWSServer::HTWSServer(int httpPort, int webSocketPort, const QString &webFolder,
    const QString &serverName, QObject *parent, const QHostAddress &address)
    : QObject(parent)
    , webSocketPort(webSocketPort)
    , httpPort(httpPort)
    , webFolder(FileUtilities::FolderSlash(webFolder))
    , m_address(address)
    , m_files(this->webFolder)
{
    m_replyWorker = new ReplyWorker(2, this);
    m_pump = new ReplyPump(m_replyWorker, this);
    help = new Help(this);
    commands.append(help);
    m_gate = new ConnectionGate(this);
    webSocketServer = new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this);
    // The WebSocket server never listens itself: its port's listener hands it each connection
    // whose handshake request arrived in time and names this machine.
    m_webSocketListener = new CappedTcpServer(CappedTcpServer::Role::WebSocket, m_gate, this);
    connect(
        m_webSocketListener, &CappedTcpServer::handshakeReceived, this, &HTWSServer::onHandshake);
    httpServer = new QHttpServer(this);
    m_httpListener = new CappedTcpServer(CappedTcpServer::Role::Http, m_gate, httpServer);
    m_httpAnswers = std::make_unique<ReplyOutbox<HttpAnswer>>(
        [this](QObject *connection, HttpAnswer &answer) {
            auto *tcp = static_cast<QTcpSocket *>(connection);
            if (answer.stream)
                return streamHttpAnswer(tcp, answer);
            sendBytes(answer.bytes, answer.manner, tcp);
            return answer.manner.persistent ? OutboxWrite::Written : OutboxWrite::Closed;
        });
    m_webSocketReplies = std::make_unique<ReplyOutbox<WebSocketOut>>(
        [this](QObject *connection, WebSocketOut &out) {
            return sendWebSocketOut(static_cast<QWebSocket *>(connection), out);
        },
        // Its built reply left: the messages that waited for it go on, unless it is paused.
        [this](QObject *connection) {
            auto *socket = static_cast<QWebSocket *>(connection);
            if (!m_paused.contains(socket))
                releaseParked(socket);
        },
        // Echoes waiting for a client that went are held no more.
        [this](WebSocketOut &out) { m_gate->release(std::exchange(out.heldBytes, 0)); });
    setLimits(m_gate->limits());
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
    // The worker first: its threads end and no reply built meanwhile is handed back. Then the
    // replies leaving in pieces, whose ends would reach the outboxes as their connections go.
    delete m_replyWorker;
    m_replyWorker = nullptr;
    delete m_pump;
    m_pump = nullptr;
    m_httpAnswers->clear();
    m_webSocketReplies->clear();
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

void HTWSServer::setLimits(const ConnectionLimits &limits)
{
    m_gate->setLimits(limits);
    m_pump->setWindow(limits.replyWindowBytes);
    m_httpListener->applyLimits();
    m_webSocketListener->applyLimits();
    webSocketServer->setHandshakeTimeout(limits.headerTimeoutMs);
    webSocketServer->setMaxPendingConnections(limits.maxConnectionsPerPort);
}

void HTWSServer::setClock(std::function<qint64()> clockMs)
{
    m_httpListener->setClock(clockMs);
    m_webSocketListener->setClock(std::move(clockMs));
}

void HTWSServer::setLocalPeerRule(std::function<bool(const QHostAddress &)> rule)
{
    m_gate->setLocalPeerRule(std::move(rule));
}

int HTWSServer::openHttpConnections() const
{
    return m_httpListener->openConnections();
}

qint64 HTWSServer::unsentReplyBytes() const
{
    return m_httpListener->unsentBytes() + m_webSocketListener->unsentBytes();
}

int HTWSServer::leavingReplies() const
{
    return m_pump->active();
}

int HTWSServer::openWebSocketConnections() const
{
    return m_webSocketListener->openConnections();
}

int HTWSServer::endingConnections() const
{
    return m_httpListener->endingConnections() + m_webSocketListener->endingConnections();
}

bool HTWSServer::isListeningWebSocket() const
{
    return m_webSocketListener->isListening();
}

void HTWSServer::start()
{
    if (!m_webSocketListener->isListening()) {
        if (m_webSocketListener->listen(m_address, quint16(webSocketPort)))
            webSocketPort = m_webSocketListener->serverPort();
        else
            reportListenFailure(
                QStringLiteral("WebSocket"), webSocketPort, m_webSocketListener->errorString());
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
    connectWebSocketSignals();
    connectFrontEnd();
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        // No routes exist, so every request, whatever its method and path, lands here.
        httpServer->setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                handleHttpRequest(request, responder);
            });
    }
}

void HTWSServer::connectWebSocketSignals()
{
    // stop() drops them all, the Origin check included; start() makes them again.
    if (m_webSocketSignalsConnected)
        return;
    m_webSocketSignalsConnected = true;
    connect(webSocketServer, &QWebSocketServer::newConnection, this, &HTWSServer::onNewConnection,
        Qt::QueuedConnection);
    connect(webSocketServer, &QWebSocketServer::sslErrors, this, &HTWSServer::onSslErrors,
        Qt::QueuedConnection);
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
}

void HTWSServer::setHttpFrontEnd(WkHttpServer *frontEnd)
{
    if (httpFrontEnd == frontEnd)
        return;
    if (httpFrontEnd)
        httpFrontEnd->disconnect(this);
    m_frontEndConnected = false;
    httpFrontEnd = frontEnd;
    if (!frontEnd)
        return;
    connect(frontEnd, &QObject::destroyed, this, [this] {
        httpFrontEnd = nullptr;
        m_frontEndConnected = false;
    });
}

void HTWSServer::connectFrontEnd()
{
    if (!httpFrontEnd || m_frontEndConnected)
        return;
    m_frontEndConnected = true;
    // Direct: the front end waits for the outcome, and it lives on this thread.
    connect(
        httpFrontEnd, &WkHttpServer::onAction, this,
        [this](QString action, QMap<QString, QString> &args, QByteArray &body, QJsonObject &result,
            bool &handled) {
            QString name = action.remove(QLatin1Char('/')).toLower();
            const QScopedValueRollback<QHostAddress> peer(
                messagePeer, httpFrontEnd ? httpFrontEnd->actionPeer() : QHostAddress());
            // The front end reads the values themselves.
            const DeferredJson::Scope immediate(DeferredJson::Scope::Immediate);
            handled = processMessage(Referrer::HTTP, name, result, body, args);
        },
        Qt::DirectConnection);
}

void HTWSServer::stop()
{
    m_webSocketListener->close();
    webSocketServer->disconnect(this);
    m_webSocketSignalsConnected = false;
    if (httpFrontEnd)
        httpFrontEnd->disconnect(this);
    m_frontEndConnected = false;
}

void HTWSServer::onHandshake(QTcpSocket *socket, const QByteArray &head)
{
    // The handshake is held to the rules of every request head (one Host, within the limits).
    const RequestFramer::Head checked = RequestFramer::checkHead(head);
    if (checked.status != 0) {
        m_webSocketListener->refuseHandshake(socket, ConnectionGate::Refusal::MalformedRequest,
            checked.status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request");
        return;
    }
    QByteArray host;
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("host", Qt::CaseInsensitive) == 0) {
            host = line.mid(colon + 1).trimmed();
            break;
        }
    }
    if (!RequestOrigin::isLocalHost(QString::fromLatin1(host))) {
        m_webSocketListener->refuseHandshake(socket, ConnectionGate::Refusal::ForeignHost);
        return;
    }
    webSocketServer->handleConnection(socket);
}

void HTWSServer::updateCommandReference()
{
    commandMap.clear();
    m_replyStarts.clear();
    for (HTWSCommand *command : std::as_const(commands))
        commandMap.insert(command->name().toLower(), command);
    for (auto it = commandMap.cbegin(); it != commandMap.cend(); ++it)
        m_replyStarts.insert(it.value(), QJsonObject {{QStringLiteral("command"), it.key()}});
    CommandInfoHolder holder;
    holder.collect(commands);
    help->setCommandInfo(&holder);
}

namespace {

// The bridge's mark: set by processManualMessage, taken by the next processMessage (parsing in
// between runs no events), so only that one message counts as in-process. A network message
// handled while a bridge command waits in a local event loop finds it taken and sets false for
// its own run; the bridge command's value comes back after it.
thread_local bool bridgeMessageArmed = false;
thread_local bool inProcessMessage = false;

} // namespace

bool HTWSServer::isInProcessMessage()
{
    return inProcessMessage;
}

QString HTWSServer::localClientsOnlyError()
{
    return QStringLiteral(
        "This command answers only the program's window and programs on this computer");
}

QString HTWSServer::processManualMessage(const QString &message)
{
    // The window waits for its answer: written here, without a JSON tree for the big values.
    DeferredJson::Scope scope;
    bridgeMessageArmed = true;
    const QJsonObject reply = processAnyMessage(message, {});
    bridgeMessageArmed = false;
    const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    const DeferredJson deferred = scope.take();
    if (deferred.isEmpty())
        return QString::fromUtf8(text);
    const std::atomic<bool> never {false};
    return QString::fromUtf8(deferred.complete(text, false, never));
}

namespace {

// The request headers the API looks at, each its first occurrence (names in any letter case),
// read in one pass.
struct RequestHeaders
{
    QString host;
    QString origin;
    QString fetchSite;
};

RequestHeaders readHeaders(const QHttpServerRequest &request)
{
    RequestHeaders found;
    bool host = false;
    bool origin = false;
    bool fetchSite = false;
    for (const auto &header : request.headers()) {
        const QByteArray &name = header.first;
        if (!host && name.compare("host", Qt::CaseInsensitive) == 0) {
            host = true;
            found.host = QString::fromLatin1(header.second);
        } else if (!origin && name.compare("origin", Qt::CaseInsensitive) == 0) {
            origin = true;
            found.origin = QString::fromLatin1(header.second);
        } else if (!fetchSite && name.compare("sec-fetch-site", Qt::CaseInsensitive) == 0) {
            fetchSite = true;
            found.fetchSite = QString::fromLatin1(header.second);
        }
    }
    return found;
}

} // namespace

void HTWSServer::sendBytes(
    const QByteArray &bytes, const RequestFramer::Manner &manner, QTcpSocket *socket)
{
    if (!socket)
        return;
    // One write of the whole answer: the responder's piecewise writes cost a socket write each.
    // The bytes are shared, not copied: a big reply's copy would hold this thread.
    PacedConnection::writeShared(socket, manner.headOnly ? HttpReply::headOf(bytes) : bytes);
    // Every HTTP answer leaves here: the connection's next request may follow, unless it ends
    // after this answer (written, then closed in order; nothing behind it is run).
    m_httpListener->answerWritten(socket);
    if (!manner.persistent)
        socket->disconnectFromHost();
}

void HTWSServer::handleHttpRequest(
    const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    // A command may wait in a local event loop: the socket may go meanwhile. Until its answer is
    // written (some are built off this thread), no time limit closes the connection and its next
    // request waits.
    const QPointer<QTcpSocket> tcp = responder.socket();
    // Clients poll: a request for the same URL as the one before is routed as that one was.
    // Equal URLs have equal text (file URLs aside, whose host equality ignores), so the text and
    // its parse are kept rather than made again.
    const QUrl url = request.url();
    if (url != m_lastUrl || m_lastUrl.isEmpty() || url.isLocalFile()) {
        m_lastUrlText = ApiMessage::urlText(url.toString());
        m_lastRequest = ApiMessage::fromUrlText(m_lastUrlText);
        m_lastUrl = url;
    }
    const QString urlText = m_lastUrlText;
    ApiMessage::Request parsed = m_lastRequest;
    const RequestHeaders headers = readHeaders(request);
    const RequestFramer::Manner manner = requestManner(request, tcp);
    const QByteArrayView connection = HttpReply::connectionValue(manner.persistent, manner.http10);
    const auto answer = [&](const QByteArray &bytes) {
        HttpAnswer whole;
        whole.bytes = bytes;
        whole.manner = manner;
        m_httpAnswers->push(tcp, std::move(whole));
    };

    if (parsed.name == QLatin1String("api")) {
        answer(HttpReply::file(referencePage(), QStringLiteral("text/html"), manner.persistent)
                   .toBytes());
        return;
    }
    if (parsed.name.contains(QLatin1Char('.')) || parsed.name.isEmpty()) {
        const QString relative = parsed.name.isEmpty() ? QStringLiteral("index.html") : urlText;
        const QString path = m_files.resolve(relative);
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
            answer(HttpReply::file(file.readAll(), WebFolder::contentType(path), manner.persistent)
                       .toBytes());
            return;
        }
        if (!parsed.name.isEmpty())
            qCDebug(lcApi).noquote()
                << "File does not exist or cannot be open" << m_files.displayPath(relative);
    }

    QJsonObject result;
    bool ok = false;
    DeferredJson::Scope deferredScope;
    const bool foreignHost = !RequestOrigin::isLocalHost(headers.host);
    if (foreignHost)
        m_gate->refuse(ConnectionGate::Refusal::ForeignHost, request.remoteAddress());
    if (foreignHost || !RequestOrigin::mayDrive(headers.origin, headers.fetchSite)) {
        result.insert(QStringLiteral("command"), parsed.name);
        result.insert(QStringLiteral("error"),
            QStringLiteral("Requests from pages of other sites are refused"));
        if (!foreignHost)
            qCWarning(lcApi).noquote()
                << "Refused a request from a page of another site:" << parsed.name;
    } else if (request.body().size() > m_maxBodyBytes) {
        result.insert(QStringLiteral("command"), parsed.name);
        result.insert(QStringLiteral("error"),
            QStringLiteral("The request body is larger than %1 bytes").arg(m_maxBodyBytes));
    } else {
        const QScopedValueRollback<QHostAddress> peer(messagePeer, request.remoteAddress());
        ok = processMessage(Referrer::HTTP, parsed.name, result, request.body(), parsed.args);
    }
    // "result" and "time" are written with the text rather than inserted: same bytes, less work.
    const bool pretty = parsed.args.contains(QStringLiteral("pretty"));
    QByteArray text = ReplyJson::envelope(result, ok, ApiMessage::replyTime(), pretty);
    const DeferredJson deferred = deferredScope.take();
    if (deferred.isEmpty()) {
        answer(HttpReply::jsonAnswer(text, connection));
        return;
    }
    // The rest of the reply is made a piece at a time as the client takes it; nothing is made
    // for a client that left while the command ran.
    if (!tcp || tcp->state() != QAbstractSocket::ConnectedState)
        return;
    HttpAnswer streamed;
    streamed.manner = manner;
    streamed.stream = std::make_shared<ReplyStream>(std::move(text), deferred, pretty);
    m_httpAnswers->push(tcp, std::move(streamed));
}

RequestFramer::Manner HTWSServer::requestManner(
    const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The paced connection read the request line and the Connection header as they came.
    if (auto *paced = qobject_cast<PacedSocket *>(socket))
        return paced->request();
    RequestFramer::Manner manner;
    manner.headOnly = request.method() == QHttpServerRequest::Method::Head;
    return manner;
}

OutboxWrite HTWSServer::streamHttpAnswer(QTcpSocket *tcp, HttpAnswer &answer)
{
    const RequestFramer::Manner manner = answer.manner;
    const QByteArray connectionValue
        = HttpReply::connectionValue(manner.persistent, manner.http10).toByteArray();
    if (manner.headOnly) {
        // The head GET would get, and the reply is never made: its length when every value
        // knew it, else the head of a reply made in pieces (chunked, or ended by closing for
        // HTTP/1.0, which then closes as GET would).
        const qint64 exact = answer.stream->exactSize();
        answer.stream.reset();
        RequestFramer::Manner headManner = manner;
        QByteArray head;
        if (exact >= 0) {
            head = HttpReply::jsonHead(exact, connectionValue);
        } else if (!manner.http10) {
            head = HttpReply::jsonChunkedHead(connectionValue);
        } else {
            head = HttpReply::jsonHeadUntilClose();
            headManner.persistent = false;
        }
        sendBytes(head, headManner, tcp);
        return headManner.persistent ? OutboxWrite::Written : OutboxWrite::Closed;
    }
    const QPointer<QTcpSocket> connection = tcp;
    // An HTTP/1.0 client may not know chunks: a body of a length not known ahead ends with the
    // connection.
    m_pump->start(
        tcp, std::move(answer.stream),
        manner.http10 ? ReplyPump::Framing::HttpNoChunks : ReplyPump::Framing::Http,
        [this, connection, manner](bool written) {
            if (!connection)
                return;
            if (written) {
                // The whole answer is written: the connection's next request may follow, unless
                // the connection ends after it.
                m_httpListener->answerWritten(connection);
                if (!manner.persistent)
                    connection->disconnectFromHost();
            }
            m_httpAnswers->resume(connection);
        },
        connectionValue);
    return OutboxWrite::Later;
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
    const QScopedValueRollback<bool> origin(
        inProcessMessage, std::exchange(bridgeMessageArmed, false));
    action = action.toLower();
    HTWSCommand *command = commandMap.value(action);
    // A reply begun with its name alone is shared ready-made: cheaper than an insert.
    if (command && result.isEmpty())
        result = m_replyStarts.value(command);
    else
        result.insert(QStringLiteral("command"), action);
    if (!command) {
        result.insert(QStringLiteral("error"),
            QStringLiteral("Unsupported command '%1'. Please use 'help' command to see the list "
                           "of supported commands")
                .arg(action));
        return false;
    }
    if (command->localClientsOnly() && !inProcessMessage
        && (messagePeer.isNull() || !m_gate->isLocalPeer(messagePeer))) {
        m_gate->refuse(ConnectionGate::Refusal::LocalOnly, messagePeer);
        result.insert(QStringLiteral("error"), localClientsOnlyError());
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
        const QPointer<QTcpSocket> tcp
            = m_webSocketListener->handedOnSocket(socket->peerAddress(), socket->peerPort());
        m_tcpOf.insert(socket, tcp);
        // Frames of an unfinished message left the socket for the message buffer: still held,
        // as Qt stores them.
        connect(socket, &QWebSocket::textFrameReceived, this,
            [this, tcp](const QString &frame, bool last) {
                m_webSocketListener->frameReceived(
                    tcp, WebSocketFlow::storedTextBytes(frame), last);
            });
        connect(socket, &QWebSocket::binaryFrameReceived, this,
            [this, tcp](const QByteArray &frame, bool last) {
                m_webSocketListener->frameReceived(
                    tcp, WebSocketFlow::storedBinaryBytes(frame), last);
            });
        if (auto *paced = qobject_cast<PacedWebSocket *>(tcp.data())) {
            // Connected after Qt's WebSocket, which reads the socket on the same signal.
            connect(paced, &QTcpSocket::readyRead, socket, [this, socket] { afterRead(socket); });
            // A paused client took replies: its parked messages may go on.
            connect(paced, &QTcpSocket::bytesWritten, socket, [this, socket] {
                if (m_paused.contains(socket))
                    paceClient(socket);
            });
            // Whole frames from now on, each within the message limit.
            paced->startFrames(m_maxWebSocketMessageBytes);
        }
        clients.insert(socket);
        // A client that left before this queued call is let go at once.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            clients.remove(socket);
            m_tcpOf.remove(socket);
            socket->deleteLater();
        }
    }
}

void HTWSServer::processTextMessage(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket || !clients.contains(socket))
        return;
    m_webSocketListener->messageComplete(m_tcpOf.value(socket));
    ++m_readSinceTurn;
    // Waiting messages count as held until handled, as stored: a client sending faster than the
    // ticks handle cannot grow the queue past the shared maximum.
    const qint64 held = WebSocketFlow::queuedTextBytes(message, sizeof(QueuedMessage));
    if (!m_gate->hold(held)) {
        closeClient(socket, ConnectionGate::Refusal::HeldBytes,
            QStringLiteral("The server holds too many waiting messages"));
        return;
    }
    messageQueue.push_back(QueuedMessage {socket, message, held});
}

void HTWSServer::processBinaryMessage(const QByteArray &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket || !clients.contains(socket))
        return;
    m_webSocketListener->messageComplete(m_tcpOf.value(socket));
    ++m_readSinceTurn;
    // The echo waits in the socket like any reply; the client's reading pauses after this turn
    // while its replies fill the window. Behind a reply still leaving it waits its turn, held.
    WebSocketOut echo;
    echo.binary = message;
    echo.isBinary = true;
    if (m_webSocketReplies->waiting(socket)) {
        echo.heldBytes = message.size();
        if (!m_gate->hold(echo.heldBytes)) {
            closeClient(socket, ConnectionGate::Refusal::HeldBytes,
                QStringLiteral("The server holds too many waiting messages"));
            return;
        }
    }
    m_webSocketReplies->push(socket, std::move(echo));
}

void HTWSServer::sendText(QWebSocket *socket, const QString &text)
{
    WebSocketOut out;
    out.text = text;
    m_webSocketReplies->push(socket, std::move(out));
}

OutboxWrite HTWSServer::sendWebSocketOut(QWebSocket *socket, WebSocketOut &out)
{
    // The one place a message to a WebSocket client is written. A client closed meanwhile gets
    // nothing more; one whose replies now fill its window is read no more until it takes them.
    m_gate->release(std::exchange(out.heldBytes, 0));
    QTcpSocket *tcp = m_tcpOf.value(socket);
    if (!takesMessages(socket) || (out.stream && !tcp))
        return OutboxWrite::Closed;
    if (out.stream) {
        const QPointer<QWebSocket> client = socket;
        m_pump->start(
            tcp, std::move(out.stream), ReplyPump::Framing::WebSocketText, [this, client](bool) {
                if (!client)
                    return;
                m_webSocketReplies->resume(client);
                if (clients.contains(client))
                    paceClient(client);
            });
        return OutboxWrite::Later;
    }
    if (out.isBinary)
        socket->sendBinaryMessage(out.binary);
    else
        socket->sendTextMessage(out.text);
    paceClient(socket);
    return OutboxWrite::Written;
}

bool HTWSServer::takesMessages(QWebSocket *socket) const
{
    if (!clients.contains(socket) || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Qt's WebSocket closes its device right behind its close frame (the client's close or the
    // server's) yet says Connected until the connection is gone: its connection tells, closed or
    // ending from that moment (also when the client ended its side without a close frame).
    const QTcpSocket *tcp = m_tcpOf.value(socket);
    return !tcp || (tcp->state() == QAbstractSocket::ConnectedState && tcp->isWritable());
}

void HTWSServer::afterRead(QWebSocket *socket)
{
    m_mostInOneRead = qMax(m_mostInOneRead, std::exchange(m_readSinceTurn, 0));
    if (!clients.contains(socket))
        return;
    // Qt answers pings itself, writing its pongs unchecked: they count as replies.
    paceClient(socket);
}

void HTWSServer::paceClient(QWebSocket *socket)
{
    QTcpSocket *tcp = m_tcpOf.value(socket);
    if (!tcp)
        return;
    // Its connection hands Qt nothing more (its messages, pings and closes wait, at most a
    // read-ahead taken, the rest in the kernel) while its unsent replies fill the window; a
    // client that takes none for a while is cut by the listener. Its messages already queued
    // wait too (parked).
    if (tcp->bytesToWrite() >= m_gate->limits().replyWindowBytes) {
        m_paused.insert(socket);
        return;
    }
    if (m_paused.remove(socket) && !m_webSocketReplies->waiting(socket))
        releaseParked(socket);
}

void HTWSServer::releaseParked(QWebSocket *socket)
{
    // Its messages that waited are handled first, in order, from the next tick.
    const auto parked = m_parked.find(socket);
    if (parked == m_parked.end())
        return;
    for (auto it = parked->rbegin(); it != parked->rend(); ++it)
        messageQueue.push_front(std::move(*it));
    m_parked.erase(parked);
}

void HTWSServer::forgetClient(QWebSocket *socket)
{
    clients.remove(socket);
    m_tcpOf.remove(socket);
    m_paused.remove(socket);
    const auto parked = m_parked.find(socket);
    if (parked == m_parked.end())
        return;
    for (const QueuedMessage &entry : *parked)
        m_gate->release(entry.heldBytes);
    m_parked.erase(parked);
}

int HTWSServer::queuedMessageCount() const
{
    qsizetype count = qsizetype(messageQueue.size());
    for (const auto &parked : m_parked)
        count += qsizetype(parked.size());
    return int(count);
}

void HTWSServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    forgetClient(socket);
    socket->deleteLater();
}

void HTWSServer::closeClient(
    QWebSocket *socket, ConnectionGate::Refusal reason, const QString &text)
{
    const QPointer<QTcpSocket> tcp = m_tcpOf.value(socket);
    forgetClient(socket);
    // No frame of a reply still leaving may follow the close frame.
    if (tcp)
        m_pump->stop(tcp);
    m_gate->refuse(reason, socket->peerAddress());
    // Closes the TCP socket for reading too: nothing it sends meanwhile is handed on, handled or
    // answered, its pings included; what was written still leaves.
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, text);
    // A client that reads nothing never takes the close frame either: cut it off.
    QTimer::singleShot(m_gate->limits().closingGraceMs, socket, [socket, tcp] {
        if (tcp)
            PacedConnection::cut(tcp);
        socket->abort();
    });
}

void HTWSServer::onSslErrors(const QList<QSslError> &)
{
    qCDebug(lcApi) << "Ssl errors occurred";
}

void HTWSServer::processQueuedMessages()
{
    // Each entry leaves the queue before it is handled: a command that waits in a local event
    // loop lets this run again nested, and the nested drain must see only the remaining entries.
    // A tick handles at most maxMessagesPerTick messages within tickBudgetMs, so a burst never
    // holds the GUI thread (and the HTTP requests waiting on it); the rest wait in order.
    const ConnectionLimits &limits = m_gate->limits();
    QElapsedTimer spent;
    spent.start();
    int handled = 0;
    while (!messageQueue.empty() && handled < limits.maxMessagesPerTick
        && spent.elapsed() < limits.tickBudgetMs) {
        QueuedMessage entry = std::move(messageQueue.front());
        messageQueue.pop_front();
        QWebSocket *socket = entry.socket.data();
        if (!socket || !clients.contains(socket)) {
            m_gate->release(entry.heldBytes);
            continue;
        }
        // A client whose replies fill its window gets none until it takes them, and one whose
        // reply is still being built gets no other until it is written (so one client never has
        // more than one big reply in memory): its message waits (still held) with the others it
        // sent.
        if (m_paused.contains(socket) || m_webSocketReplies->waiting(socket)) {
            m_parked[socket].push_back(std::move(entry));
            continue;
        }
        m_gate->release(entry.heldBytes);
        ++handled;
        QJsonObject reply;
        auto deferred = std::make_shared<DeferredJson>();
        {
            const QScopedValueRollback<QHostAddress> peer(messagePeer, socket->peerAddress());
            DeferredJson::Scope scope;
            reply = processAnyMessage(entry.text, {});
            *deferred = scope.take();
        }
        // The client may have left while the command ran.
        socket = entry.socket.data();
        if (!socket || !clients.contains(socket))
            continue;
        QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        WebSocketOut out;
        if (deferred->isEmpty())
            out.text = QString::fromUtf8(text);
        else
            // Made a piece at a time as the client takes it, written as frames of one message.
            out.stream = std::make_shared<ReplyStream>(std::move(text), *deferred, false);
        m_webSocketReplies->push(socket, std::move(out));
    }
    m_mostInOneTick = qMax(m_mostInOneTick, handled);
}
