/*
 * A listener that admits or refuses each incoming descriptor by its descriptor reserve, the port's
 * cap (with a loopback reserve) and the per-peer cap. An admitted descriptor is wrapped in a
 * TcpWire owned by a PacedSocket or PacedWebSocket, and a Watch is recorded under that paced
 * socket. The paced connections call back through the private friend methods to hold and release
 * bytes against the shared gate and to refuse requests. A periodic sweep expires connections past
 * their deadline. forget, reached on disconnect or destruction, removes the Watch and returns its
 * bytes and peer slot to the gate.
 */
#include "api/cappedtcpserver.h"

#include "api/apilog.h"
#include "api/apimessage.h"
#include "api/pacedsocket.h"
#include "api/pacedwebsocket.h"
#include "api/tcpwire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds a whole HTTP/1.1 response with a compact JSON body of result false, the error and the
// reply time. Content-Length is the body's byte count, and Connection: close tells the client
// nothing follows.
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

// Reads the peer straight from the descriptor, before any Qt socket exists, so every limit can be
// checked first. A failed getpeername yields a null address. peerKey normalises the address so it
// compares equal to the keys used elsewhere.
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
    // Single-shot: each accept failure arms one retry rather than a repeating timer.
    m_retryAccept.setSingleShot(true);
    m_retryAccept.setInterval(AcceptRetryMs);
    connect(&m_retryAccept, &QTimer::timeout, this, [this] { resumeAccepting(); });
    // Qt pauses a port whose accept failed for a lasting reason (no descriptor left); the
    // connections already open go on, and the port tries again shortly.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // An error raised while a retry is already pending is ignored. The pending retry then
        // keeps its first deadline, and the warning is not logged twice for the same pause.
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
    // The sweep runs at a quarter of the shortest time limit, bounded to 10..1000 ms, so a
    // deadline is noticed at most about a quarter of its limit late. A shortest limit of 2000
    // gives 500 ms; 20000 gives 1000; 30 gives 7, raised to 10.
    const int shortest = qMin(qMin(limits.headerTimeoutMs, limits.bodyTimeoutMs),
        qMin(limits.keepAliveIdleMs, limits.unreadReplyIdleMs));
    m_sweep.start(qBound(10, shortest / 4, 1000));
}

void CappedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    const ConnectionLimits &limits = m_gate->limits();
    const QHostAddress peer = peerOf(socketDescriptor);
    const bool local = m_gate->isLocalPeer(peer);
    // The checks run in this order: descriptors, port capacity, then the peer. Each refusal closes
    // the raw descriptor with ::close because no socket object owns it yet. admitPeer comes last,
    // so a connection refused earlier never reaches it; its counterpart releasePeer runs in
    // forget.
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
    auto *socket = new TcpWire(socketDescriptor, this);
    Watch watch;
    watch.peer = peer;
    watch.local = local;
    if (!local)
        ++m_otherConnections;
    // The server reads the paced stand-in; the wire is its own.
    PacedConnection *paced = nullptr;
    if (m_role == Role::Http)
        paced = new PacedSocket(socket, this);
    else
        paced = new PacedWebSocket(socket, this);
    watch.paced = paced;
    // The watch is keyed by the paced socket, the object the servers see, so every later lookup
    // uses that pointer.
    m_watches.insert(paced, watch);
    // HTTP connections belong to the server through addPendingConnection and are not deleted here.
    // forget also runs on destroyed, and a second call finds no watch and does nothing.
    connect(paced, &QTcpSocket::disconnected, this, [this, paced] {
        const auto it = m_watches.constFind(paced);
        // A WebSocket connection not handed on is this listener's own.
        if (m_role == Role::WebSocket && it != m_watches.cend() && !it->handedOn)
            paced->deleteLater();
        forget(paced);
    });
    connect(paced, &QObject::destroyed, this, [this, paced] { forget(paced); });
    // Only HTTP connections enter the pending queue; a WebSocket connection waits for its
    // handshake in handshakeArrived.
    if (m_role == Role::Http)
        addPendingConnection(paced);
}

void CappedTcpServer::setClock(std::function<qint64()> clockMs)
{
    m_clockMs = std::move(clockMs);
}

void CappedTcpServer::handshakeArrived(PacedConnection *socket, const QByteArray &head)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // handedOn is set before the signal so the disconnected handler no longer deletes a socket
    // whose receiver now owns it.
    it->handedOn = true;
    emit handshakeReceived(socket, head);
}

bool CappedTcpServer::holdFor(QTcpSocket *socket, qint64 bytes)
{
    const auto it = m_watches.find(socket);
    // The connection's own count grows only when the gate accepted the bytes, so held always
    // equals what the gate counted for this connection.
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
    // Clamped to what this connection holds: with 100 held, releasing 150 returns 100 to the gate
    // and leaves 0.
    bytes = qMin(bytes, it->held);
    m_gate->release(bytes);
    it->held -= bytes;
}

int CappedTcpServer::endingConnections() const
{
    int ending = 0;
    for (const Watch &watch : m_watches)
        ending += watch.paced->isEnding() ? 1 : 0;
    return ending;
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
    if (it == m_watches.cend())
        return;
    // Only a PacedSocket (the HTTP role) takes this call; for a WebSocket connection the cast
    // fails and nothing happens.
    if (auto *paced = qobject_cast<PacedSocket *>(it->paced))
        paced->answerWritten();
}

void CappedTcpServer::refuseRequest(QTcpSocket *socket, ConnectionGate::Refusal reason,
    const QByteArray &status, const QString &error)
{
    refuseConnection(socket, reason, jsonAnswer(status, error));
}

void CappedTcpServer::frameReceived(QTcpSocket *socket, qint64 bytes, bool lastOfMessage)
{
    const auto it = m_watches.find(socket);
    // The last frame of a message is not held; only the earlier frames build up in frameBytes
    // until messageComplete releases them.
    if (it == m_watches.end() || lastOfMessage)
        return;
    // The frame moved from the socket into the message buffer, in the form it is stored there:
    // still held, counted at once.
    if (!holdFor(socket, bytes)) {
        // An empty answer cuts the connection at once.
        refuseConnection(socket, ConnectionGate::Refusal::HeldBytes, {});
        return;
    }
    it->frameBytes += bytes;
}

void CappedTcpServer::messageComplete(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // std::exchange resets frameBytes to 0 while releasing the amount it held.
    releaseFor(socket, std::exchange(it->frameBytes, 0));
}

QTcpSocket *CappedTcpServer::handedOnSocket(const QHostAddress &peer, quint16 peerPort) const
{
    // The peer is normalised the same way as the stored keys before the linear search compares
    // them.
    const QHostAddress key = ConnectionGate::peerKey(peer);
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (it->handedOn && it.key()->peerPort() == peerPort && it->peer == key)
            return it.key();
    return nullptr;
}

void CappedTcpServer::refuseHandshake(
    QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &status)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // Not handed on after all: the socket stays this listener's.
    it->handedOn = false;
    refuseConnection(socket, reason,
        "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void CappedTcpServer::refuseConnection(
    QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &answer)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    m_gate->refuse(reason, it->peer);
    // Closed within a second even when the client does not read the answer.
    it->paced->refuse(answer, clockMs() + 1000);
}

void CappedTcpServer::forget(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    // The watch's held bytes and its peer slot go back to the shared gate before the entry is
    // erased. A non-local connection also frees its place among the non-loopback connections.
    m_gate->release(it->held);
    m_gate->releasePeer(it->peer);
    if (!it->local)
        --m_otherConnections;
    m_watches.erase(it);
}

void CappedTcpServer::sweep()
{
    const qint64 now = clockMs();
    // Expired sockets are gathered first and expired in a second pass. Ending a connection can
    // erase its watch, so the hash is not changed while it is iterated; the repeated lookup skips
    // any watch already removed. A deadline of 0 or less means none is set.
    QList<QTcpSocket *> expired;
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        const qint64 deadline = it->paced->deadlineMs();
        if (deadline > 0 && now >= deadline)
            expired.append(it.key());
    }
    for (QTcpSocket *socket : std::as_const(expired)) {
        const auto it = m_watches.constFind(socket);
        if (it == m_watches.cend())
            continue;
        // An idle keep-alive connection or a refused one simply ends; the rest did not finish
        // in time, or left their replies untaken.
        const QHostAddress peer = it->peer;
        switch (it->paced->expire()) {
        case PacedConnection::Expiry::UnreadReplies:
            m_gate->refuse(ConnectionGate::Refusal::UnreadReplies, peer);
            break;
        case PacedConnection::Expiry::Timeout:
            m_gate->refuse(ConnectionGate::Refusal::Timeout, peer);
            break;
        case PacedConnection::Expiry::Quiet:
            break;
        }
    }
}
