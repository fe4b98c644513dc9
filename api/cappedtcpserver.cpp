#include "api/cappedtcpserver.h"

#include "api/apilog.h"
#include "api/apimessage.h"
#include "api/pacedsocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray jsonAnswer(const QByteArray &status, const QString &error)
{
    const QByteArray body = QJsonDocument(
        QJsonObject {{QStringLiteral("result"), false}, {QStringLiteral("error"), error},
            {QStringLiteral("time"), ApiMessage::replyTime()}})
                                .toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + status
        + "\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: "
        + QByteArray::number(body.size())
        + "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + body;
}

QHostAddress peerOf(qintptr descriptor)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return ConnectionGate::peerKey(QHostAddress(reinterpret_cast<sockaddr *>(&address)));
}

} // namespace

CappedTcpServer::CappedTcpServer(Role role, ConnectionGate *gate, QObject *parent)
    : QTcpServer(parent)
    , m_role(role)
    , m_gate(gate)
{
    m_clock.start();
    connect(&m_sweep, &QTimer::timeout, this, &CappedTcpServer::sweep);
    m_retryAccept.setSingleShot(true);
    m_retryAccept.setInterval(AcceptRetryMs);
    connect(&m_retryAccept, &QTimer::timeout, this, [this] { resumeAccepting(); });
    // Qt pauses a port whose accept failed for a lasting reason (no descriptor left); the
    // connections already open go on, and the port tries again shortly.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        if (m_retryAccept.isActive())
            return;
        qCWarning(lcApi).noquote() << QStringLiteral(
            "API port %1 cannot accept connections (%2); trying again every %3 ms")
                                          .arg(serverPort())
                                          .arg(errorString())
                                          .arg(AcceptRetryMs);
        m_retryAccept.start();
    });
    applyLimits();
}

void CappedTcpServer::applyLimits()
{
    const ConnectionLimits &limits = m_gate->limits();
    setListenBacklogSize(limits.listenBacklog);
    setMaxPendingConnections(limits.maxConnectionsPerPort);
    const int shortest = qMin(qMin(limits.headerTimeoutMs, limits.bodyTimeoutMs),
        qMin(limits.keepAliveIdleMs, limits.unreadReplyIdleMs));
    m_sweep.start(qBound(10, shortest / 4, 1000));
}

void CappedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    const ConnectionLimits &limits = m_gate->limits();
    const QHostAddress peer = peerOf(socketDescriptor);
    const bool local = m_gate->isLocalPeer(peer);
    if (!m_gate->descriptorsLeft(socketDescriptor, local)) {
        ::close(int(socketDescriptor));
        m_gate->refuse(ConnectionGate::Refusal::Descriptors, peer);
        return;
    }
    // Other addresses never take the connections kept for local clients.
    if (m_watches.size() >= limits.maxConnectionsPerPort
        || (!local
            && m_otherConnections >= limits.maxConnectionsPerPort - limits.loopbackReserve)) {
        ::close(int(socketDescriptor));
        m_gate->refuse(ConnectionGate::Refusal::PortFull, peer);
        return;
    }
    if (!m_gate->admitPeer(peer)) {
        ::close(int(socketDescriptor));
        m_gate->refuse(ConnectionGate::Refusal::PeerFull, peer);
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        m_gate->releasePeer(peer);
        delete socket;
        ::close(int(socketDescriptor));
        return;
    }
    Watch watch;
    watch.peer = peer;
    watch.local = local;
    if (!local)
        ++m_otherConnections;
    if (m_role == Role::Http) {
        // The server reads the paced stand-in; the wire is its own.
        auto *paced = new PacedSocket(socket, this);
        watch.phase = Phase::Http;
        watch.paced = paced;
        m_watches.insert(paced, watch);
        connect(paced, &QTcpSocket::disconnected, this, [this, paced] { forget(paced); });
        connect(paced, &QObject::destroyed, this, [this, paced] { forget(paced); });
        addPendingConnection(paced);
        return;
    }
    watch.phase = Phase::Headers;
    watch.deadlineMs = nowMs() + limits.headerTimeoutMs;
    m_watches.insert(socket, watch);
    // Connected before the WebSocket's own reader, so the bytes are counted (and a client over a
    // limit cut off) before anyone reads them.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        const auto it = m_watches.constFind(socket);
        // Sockets not yet handed on are this listener's own.
        if (it != m_watches.cend() && it->phase != Phase::Open)
            socket->deleteLater();
        forget(socket);
    });
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    // The client took reply bytes.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        const auto it = m_watches.find(socket);
        if (it != m_watches.end())
            it->lastTakenMs = nowMs();
    });
}

void CappedTcpServer::onReadyRead(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    Watch &watch = it.value();
    const qint64 available = socket->bytesAvailable();

    if (watch.phase == Phase::Open) {
        recountWebSocket(socket, watch);
        return;
    }
    if (watch.phase == Phase::Headers) {
        // Nobody reads the handshake before it is complete: what is available is all of it.
        if (!m_gate->hold(available - watch.held)) {
            refuseOpen(socket, ConnectionGate::Refusal::HeldBytes, {});
            return;
        }
        watch.held = available;
        const QByteArray head = socket->peek(MaxHandshakeBytes + 4);
        qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (available > MaxHandshakeBytes)
                refuseOpen(socket, ConnectionGate::Refusal::TooLarge,
                    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                    "Connection: close\r\n\r\n");
            return;
        }
        m_gate->release(watch.held);
        watch.held = 0;
        watch.phase = Phase::Open;
        watch.deadlineMs = 0;
        watch.lastTakenMs = nowMs();
        // The watch may go while the receiver works: nothing of it is used afterwards.
        emit handshakeReceived(socket, head.left(end + 4));
    }
}

void CappedTcpServer::recountWebSocket(QTcpSocket *socket, Watch &watch)
{
    // What the connection holds now: the unread bytes (an incomplete frame stays in the socket
    // until it is whole) and the frames already read of an unfinished message. Recounted rather
    // than added up, so bytes left waiting count once however often the socket signals.
    const qint64 now = socket->bytesAvailable() + watch.frameBytes;
    if (now > watch.held && !m_gate->hold(now - watch.held)) {
        refuseOpen(socket, ConnectionGate::Refusal::HeldBytes, {});
        return;
    }
    if (now < watch.held)
        m_gate->release(watch.held - now);
    watch.held = now;
}

bool CappedTcpServer::holdFor(QTcpSocket *socket, qint64 bytes)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end() || !m_gate->hold(bytes))
        return false;
    it->held += bytes;
    return true;
}

void CappedTcpServer::releaseFor(QTcpSocket *socket, qint64 bytes)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    bytes = qMin(bytes, it->held);
    m_gate->release(bytes);
    it->held -= bytes;
}

qint64 CappedTcpServer::unsentBytes() const
{
    qint64 unsent = 0;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        unsent += it.key()->bytesToWrite();
    return unsent;
}

void CappedTcpServer::answerWritten(QTcpSocket *socket)
{
    const auto it = m_watches.constFind(socket);
    if (it != m_watches.cend() && it->paced)
        it->paced->answerWritten();
}

void CappedTcpServer::refuseRequest(QTcpSocket *socket, ConnectionGate::Refusal reason,
    const QByteArray &status, const QString &error)
{
    refuseOpen(socket, reason, jsonAnswer(status, error));
}

void CappedTcpServer::frameReceived(QTcpSocket *socket, qint64 bytes, bool lastOfMessage)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end() || lastOfMessage)
        return;
    // The frame moved from the socket into the message buffer, in the form it is stored there:
    // still held, counted at once.
    it->frameBytes += bytes;
    recountWebSocket(socket, *it);
}

void CappedTcpServer::messageComplete(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // Bytes of following frames may wait in the socket already: they stay held.
    it->frameBytes = 0;
    const qint64 now = qMin(it->held, socket->bytesAvailable());
    m_gate->release(it->held - now);
    it->held = now;
}

QTcpSocket *CappedTcpServer::handedOnSocket(const QHostAddress &peer, quint16 peerPort) const
{
    const QHostAddress key = ConnectionGate::peerKey(peer);
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (it->phase == Phase::Open && it.key()->peerPort() == peerPort && it->peer == key)
            return it.key();
    return nullptr;
}

void CappedTcpServer::refuseHandshake(
    QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &status)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // Not handed on after all: the socket stays this listener's, closed within a second even
    // when the client does not read the answer.
    it->phase = Phase::Headers;
    it->deadlineMs = nowMs() + 1000;
    m_gate->refuse(reason, it->peer);
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void CappedTcpServer::refuseOpen(
    QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &answer)
{
    const auto it = m_watches.find(socket);
    if (it != m_watches.end()) {
        m_gate->refuse(reason, it->peer);
        if (it->paced) {
            // Closed within a second even when the client does not read the answer.
            it->paced->refuse(answer, nowMs() + 1000);
            return;
        }
    }
    socket->readAll(); // nothing of it reaches the reader behind
    if (answer.isEmpty()) {
        socket->abort();
        return;
    }
    socket->write(answer);
    socket->disconnectFromHost();
}

void CappedTcpServer::forget(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    m_gate->release(it->held);
    m_gate->releasePeer(it->peer);
    if (!it->local)
        --m_otherConnections;
    m_watches.erase(it);
}

void CappedTcpServer::sweep()
{
    const qint64 now = nowMs();
    const ConnectionLimits &limits = m_gate->limits();
    QList<QTcpSocket *> expired;
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        qint64 deadline = it->deadlineMs;
        if (it->paced) {
            deadline = it->paced->deadlineMs();
        } else if (it->phase == Phase::Open) {
            // A client with replies waiting must take some of them now and then.
            if (it.key()->bytesToWrite() == 0)
                it->lastTakenMs = now;
            deadline = it->lastTakenMs + limits.unreadReplyIdleMs;
        }
        if (deadline > 0 && now >= deadline)
            expired.append(it.key());
    }
    for (QTcpSocket *socket : std::as_const(expired)) {
        const auto it = m_watches.constFind(socket);
        if (it == m_watches.cend())
            continue;
        if (it->paced) {
            // An idle keep-alive connection or a refused one simply ends; the rest did not
            // finish in time, or left their answers untaken.
            if (it->paced->expiryIsUnreadReplies())
                m_gate->refuse(ConnectionGate::Refusal::UnreadReplies, it->peer);
            else if (it->paced->expiryIsFault())
                m_gate->refuse(ConnectionGate::Refusal::Timeout, it->peer);
            it->paced->wire()->abort();
            continue;
        }
        m_gate->refuse(it->phase == Phase::Open ? ConnectionGate::Refusal::UnreadReplies
                                                : ConnectionGate::Refusal::Timeout,
            it->peer);
        socket->abort();
    }
}
