#include "api/cappedtcpserver.h"

#include "api/apilog.h"
#include "api/apimessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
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

// Bytes of the stream that the socket object has taken from the kernel so far (-1 when the
// kernel cannot say): what the kernel received in order, less what still waits in it, less the
// client's FIN (which the kernel counts as one byte once received). Readers take bytes from the
// front of the socket's buffer and new bytes join its end, so this count says which of the
// waiting bytes are new, however much the readers took.
qint64 takenFromKernel(qintptr descriptor)
{
    // TCP states in which the client's FIN has arrived.
    constexpr int TimeWait = 6, CloseWait = 8, LastAck = 9, Closing = 11;
    const int fd = int(descriptor);
    for (int attempt = 0; attempt < 16; ++attempt) {
        tcp_info before {};
        tcp_info after {};
        socklen_t size = sizeof(before);
        int waiting = 0;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &before, &size) != 0
            || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(before.tcpi_bytes_received)
            || ioctl(fd, FIONREAD, &waiting) != 0)
            return -1;
        size = sizeof(after);
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &after, &size) != 0)
            return -1;
        // Bytes that arrived between the two looks: look again.
        if (before.tcpi_bytes_received != after.tcpi_bytes_received
            || before.tcpi_state != after.tcpi_state)
            continue;
        const int state = after.tcpi_state;
        const bool finArrived
            = state == TimeWait || state == CloseWait || state == LastAck || state == Closing;
        return qint64(after.tcpi_bytes_received) - waiting - (finArrived ? 1 : 0);
    }
    return -1;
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
    if (m_role == Role::Http) {
        // Urgent bytes inline, so the kernel's count of the stream is the bytes the socket reads.
        const int on = 1;
        const int receiveBuffer = HttpReceiveBufferBytes;
        setsockopt(int(socketDescriptor), SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on));
        setsockopt(
            int(socketDescriptor), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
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
    watch.phase = m_role == Role::Http ? Phase::Idle : Phase::Headers;
    watch.deadlineMs = nowMs() + limits.headerTimeoutMs;
    if (m_role == Role::Http)
        watch.framer = std::make_shared<RequestFramer>(MaxHeadBytes);
    m_watches.insert(socket, watch);
    if (!local)
        ++m_otherConnections;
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
    const qint64 available = socket->bytesAvailable();

    if (watch.phase == Phase::Refused) {
        socket->readAll(); // the refused request's rest never reaches the server behind
        return;
    }
    if (m_role == Role::WebSocket && watch.phase == Phase::Open) {
        recountWebSocket(socket, watch);
        return;
    }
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

    if (m_role == Role::Http)
        followRequests(socket, watch);
}

bool CappedTcpServer::followRequests(QTcpSocket *socket, Watch &watch)
{
    // Only the bytes taken from the kernel since the last look are new: the rest of what waits
    // in the socket (requests pipelined behind the one the server read) was checked already.
    const qint64 available = socket->bytesAvailable();
    const qint64 taken = takenFromKernel(socket->socketDescriptor());
    const qint64 fresh = taken - watch.fed;
    if (taken < 0 || fresh < 0 || fresh > available) {
        refuseOpen(socket, ConnectionGate::Refusal::MalformedRequest, {});
        return false;
    }
    if (fresh == 0)
        return true;
    watch.fed = taken;
    const ConnectionLimits &limits = m_gate->limits();
    RequestFramer &framer = *watch.framer;
    const qint64 headsBefore = framer.headsCompleted();
    const qint64 piecesBefore = framer.bodyPieces();
    // Body bytes are skipped without a copy; heads (and chunk lines) are read.
    const qint64 blind = qMin(fresh, framer.blindBytes());
    framer.skip(blind);
    if (blind < fresh) {
        const QByteArray bytes = socket->peek(available);
        if (!framer.feed(QByteArrayView(bytes).sliced(available - fresh + blind))) {
            const int status = framer.refusalStatus();
            refuseOpen(socket, ConnectionGate::Refusal::MalformedRequest,
                jsonAnswer(
                    status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request",
                    framer.refusalText()));
            return false;
        }
    }
    // As the server stores them: the bytes twice, and each chunk with its overhead (which also
    // counts toward the request's size: freeing millions of one-byte chunks at once is slow).
    const qint64 overhead = (framer.bodyPieces() - piecesBefore) * HttpPieceBytes;
    if (m_maxPendingBytes > 0 && watch.pending + fresh + overhead > m_maxPendingBytes) {
        refuseOpen(socket, ConnectionGate::Refusal::TooLarge,
            jsonAnswer("413 Payload Too Large",
                QStringLiteral("The request is larger than %1 bytes").arg(m_maxPendingBytes)));
        return false;
    }
    const qint64 counted = fresh * HttpCopiesHeld + overhead;
    if (!m_gate->hold(counted)) {
        refuseOpen(socket, ConnectionGate::Refusal::HeldBytes,
            jsonAnswer("503 Service Unavailable",
                QStringLiteral("The server holds too many unfinished requests; try again")));
        return false;
    }
    watch.held += counted;
    watch.pending += fresh + overhead;
    if (watch.phase == Phase::Idle) {
        watch.phase = Phase::Headers;
        // A new connection's time for its first request runs from the connection.
        if (watch.answered)
            watch.deadlineMs = nowMs() + limits.headerTimeoutMs;
    }
    if (watch.phase == Phase::Headers && framer.headsCompleted() > headsBefore) {
        watch.phase = Phase::Body;
        watch.deadlineMs = nowMs() + limits.bodyTimeoutMs;
    }
    return true;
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

void CappedTcpServer::onBytesWritten(QTcpSocket *socket)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end() || it->phase == Phase::Refused)
        return;
    // An answer left: the request it answers is no longer held; requests pipelined behind it
    // that wait unread still are.
    const qint64 waiting = qMin(it->held, socket->bytesAvailable() * HttpCopiesHeld);
    m_gate->release(it->held - waiting);
    it->held = waiting;
    it->pending = waiting / HttpCopiesHeld;
    it->phase = Phase::Idle;
    it->answered = true;
    it->deadlineMs = nowMs() + m_gate->limits().keepAliveIdleMs;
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

void CappedTcpServer::setBusy(QTcpSocket *socket, bool busy)
{
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    it->busy = busy;
    // A handler that waited in a local event loop let the socket take bytes without a signal
    // (none is sent inside a slot of readyRead): they are checked before a reader goes on.
    if (!busy && m_role == Role::Http && it->phase != Phase::Refused)
        followRequests(socket, it.value());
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
        if (m_role == Role::Http) {
            // Closed within a second even when the client does not read the answer.
            it->phase = Phase::Refused;
            it->deadlineMs = nowMs() + 1000;
        }
    }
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
    if (!it->local)
        --m_otherConnections;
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
        if (!(it->phase == Phase::Idle && it->answered) && it->phase != Phase::Refused)
            m_gate->refuse(ConnectionGate::Refusal::Timeout, it->peer);
        socket->abort();
    }
}
