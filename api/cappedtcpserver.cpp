#include "api/cappedtcpserver.h"

#include "api/apilog.h"
#include "api/apimessage.h"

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

bool containsHeaderEnd(const QByteArray &data)
{
    return data.contains("\r\n\r\n") || data.contains("\n\n");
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
    const int shortest
        = qMin(limits.headerTimeoutMs, qMin(limits.bodyTimeoutMs, limits.keepAliveIdleMs));
    m_sweep.start(qBound(10, shortest / 4, 1000));
}

void CappedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    const ConnectionLimits &limits = m_gate->limits();
    if (!m_gate->descriptorsLeft(socketDescriptor)) {
        const QHostAddress peer = peerOf(socketDescriptor);
        ::close(int(socketDescriptor));
        m_gate->refuse(ConnectionGate::Refusal::Descriptors, peer);
        return;
    }
    const QHostAddress peer = peerOf(socketDescriptor);
    if (m_watches.size() >= limits.maxConnectionsPerPort) {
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
    watch.phase = m_role == Role::Http ? Phase::Idle : Phase::Headers;
    watch.deadlineMs = nowMs() + limits.headerTimeoutMs;
    m_watches.insert(socket, watch);
    // Connected before the HTTP server's or the WebSocket's own reader, so the bytes are counted
    // (and a client over a limit cut off) before anyone reads them.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        const auto it = m_watches.constFind(socket);
        // Sockets not yet handed on are this listener's own.
        if (m_role == Role::WebSocket && it != m_watches.cend() && it->phase != Phase::Open)
            socket->deleteLater();
        forget(socket);
    });
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    if (m_role == Role::Http) {
        connect(
            socket, &QTcpSocket::bytesWritten, this, [this, socket] { onBytesWritten(socket); });
        addPendingConnection(socket);
    }
}

void CappedTcpServer::onReadyRead(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    Watch &watch = it.value();
    const ConnectionLimits &limits = m_gate->limits();
    const qint64 available = socket->bytesAvailable();

    if (m_role == Role::WebSocket && watch.phase == Phase::Headers) {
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
        // The watch may go while the receiver works: nothing of it is used afterwards.
        emit handshakeReceived(socket, head.left(end + 4));
        return;
    }

    if (m_role == Role::Http && m_maxPendingBytes > 0
        && watch.held + available > m_maxPendingBytes) {
        refuseOpen(socket, ConnectionGate::Refusal::TooLarge,
            jsonAnswer("413 Payload Too Large",
                QStringLiteral("The request is larger than %1 bytes").arg(m_maxPendingBytes)));
        return;
    }
    if (!m_gate->hold(available)) {
        refuseOpen(socket, ConnectionGate::Refusal::HeldBytes,
            m_role == Role::Http ? jsonAnswer("503 Service Unavailable",
                QStringLiteral("The server holds too many unfinished requests; try again"))
                                 : QByteArray());
        return;
    }
    watch.held += available;
    if (m_role != Role::Http)
        return;
    if (watch.phase == Phase::Idle) {
        watch.phase = Phase::Headers;
        watch.tail.clear();
        // A new connection's time for its first request runs from the connection.
        if (watch.answered)
            watch.deadlineMs = nowMs() + limits.headerTimeoutMs;
    }
    if (watch.phase == Phase::Headers) {
        const QByteArray seen = watch.tail + socket->peek(available);
        if (containsHeaderEnd(seen)) {
            watch.phase = Phase::Body;
            watch.deadlineMs = nowMs() + limits.bodyTimeoutMs;
            watch.tail.clear();
        } else {
            watch.tail = seen.right(3);
        }
    }
}

void CappedTcpServer::onBytesWritten(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // An answer left: the request it answers is no longer held.
    m_gate->release(it->held);
    it->held = 0;
    it->phase = Phase::Idle;
    it->answered = true;
    it->tail.clear();
    it->deadlineMs = nowMs() + m_gate->limits().keepAliveIdleMs;
}

void CappedTcpServer::messageComplete(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    m_gate->release(it->held);
    it->held = 0;
}

void CappedTcpServer::setBusy(QTcpSocket *socket, bool busy)
{
    const auto it = m_watches.find(socket);
    if (it != m_watches.end())
        it->busy = busy;
}

QTcpSocket *CappedTcpServer::handedOnSocket(const QHostAddress &peer, quint16 peerPort) const
{
    const QHostAddress key = ConnectionGate::peerKey(peer);
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (it->phase == Phase::Open && it.key()->peerPort() == peerPort && it->peer == key)
            return it.key();
    return nullptr;
}

void CappedTcpServer::refuseHandshake(QTcpSocket *socket, ConnectionGate::Refusal reason)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // Not handed on after all: the socket stays this listener's, closed within a second even
    // when the client does not read the answer.
    it->phase = Phase::Headers;
    it->deadlineMs = nowMs() + 1000;
    m_gate->refuse(reason, it->peer);
    socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void CappedTcpServer::refuseOpen(
    QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &answer)
{
    const auto it = m_watches.find(socket);
    if (it != m_watches.end())
        m_gate->refuse(reason, it->peer);
    socket->readAll(); // nothing of it reaches the server behind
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
    m_watches.erase(it);
}

void CappedTcpServer::sweep()
{
    const qint64 now = nowMs();
    QList<QTcpSocket *> expired;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (it->deadlineMs > 0 && !it->busy && now >= it->deadlineMs)
            expired.append(it.key());
    for (QTcpSocket *socket : std::as_const(expired)) {
        const auto it = m_watches.constFind(socket);
        if (it == m_watches.cend())
            continue;
        // An idle keep-alive connection simply ends; the rest did not finish in time.
        if (!(it->phase == Phase::Idle && it->answered))
            m_gate->refuse(ConnectionGate::Refusal::Timeout, it->peer);
        socket->abort();
    }
}
