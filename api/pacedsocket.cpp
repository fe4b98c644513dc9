#include "api/pacedsocket.h"

#include "api/cappedtcpserver.h"

#include <cstring>

PacedSocket::PacedSocket(QTcpSocket *wire, CappedTcpServer *listener)
    : QTcpSocket(listener)
    , m_wire(wire)
    , m_listener(listener)
    , m_framer(CappedTcpServer::MaxHeadBytes)
{
    m_wire->setParent(this);
    m_wire->setReadBufferSize(ReadChunkBytes);
    setPeerAddress(m_wire->peerAddress());
    setPeerPort(m_wire->peerPort());
    setLocalAddress(m_wire->localAddress());
    setLocalPort(m_wire->localPort());
    setSocketState(QAbstractSocket::ConnectedState);
    setOpenMode(QIODevice::ReadWrite);
    m_lastTakenMs = nowMs();
    m_deadlineMs = nowMs() + m_listener->limits().headerTimeoutMs;
    connect(m_wire, &QTcpSocket::readyRead, this, &PacedSocket::take);
    connect(m_wire, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_lastTakenMs = nowMs();
        emit bytesWritten(bytes);
        // The client took answers: the next request may be its turn now.
        if (m_phase == Phase::Idle) {
            serve();
            take();
        }
    });
    connect(m_wire, &QTcpSocket::disconnected, this, &PacedSocket::onWireDisconnected);
}

PacedSocket::~PacedSocket()
{
    // The base class would announce a disconnection of its own from its destructor.
    setSocketState(QAbstractSocket::UnconnectedState);
}

qint64 PacedSocket::nowMs() const
{
    return m_listener->clockMs();
}

void PacedSocket::take()
{
    while (m_phase != Phase::Refused && state() == QAbstractSocket::ConnectedState) {
        // Requests waiting for their turn stay in the kernel beyond the read-ahead.
        if (aheadBytes() >= ReadAheadBytes)
            return;
        // At most ReadChunkBytes wait in the wire (its read buffer).
        if (m_wire->bytesAvailable() == 0)
            return;
        const QByteArray fresh = m_wire->readAll();
        if (!follow(fresh))
            return;
        if (m_bytes.isEmpty())
            m_bytes = fresh;
        else
            m_bytes.append(fresh);
        m_taken += fresh.size();
        serve();
    }
}

bool PacedSocket::follow(const QByteArray &fresh)
{
    // Body bytes are skipped unread; heads and chunk lines are read, stopping at each head's
    // and each request's end to note where it is in the stream.
    const qint64 piecesBefore = m_framer.bodyPieces();
    qsizetype at = 0;
    while (at < fresh.size()) {
        const qint64 blind = qMin<qint64>(fresh.size() - at, m_framer.blindBytes());
        if (blind > 0) {
            m_framer.skip(blind);
            at += blind;
        } else {
            qsizetype taken = 0;
            if (!m_framer.feed(QByteArrayView(fresh).sliced(at), &taken)) {
                const int status = m_framer.refusalStatus();
                m_listener->refuseRequest(this, ConnectionGate::Refusal::MalformedRequest,
                    status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request",
                    m_framer.refusalText());
                return false;
            }
            if (taken == 0)
                break;
            at += taken;
        }
        if (m_framer.headsCompleted() != m_heads) {
            m_heads = m_framer.headsCompleted();
            m_marks.push_back({m_taken + at, Mark::HeadEnd, m_framer.bodyPieces()});
        }
        if (m_framer.requestsEnded() != m_ends) {
            m_ends = m_framer.requestsEnded();
            m_marks.push_back({m_taken + at, Mark::RequestEnd, m_framer.bodyPieces()});
        }
    }
    // As the server stores them: the bytes twice, and each chunk with its overhead (which also
    // counts toward the request's size: freeing millions of one-byte chunks at once is slow).
    const qint64 overhead
        = (m_framer.bodyPieces() - piecesBefore) * CappedTcpServer::HttpPieceBytes;
    const qint64 pending = m_taken + fresh.size() - m_answeredEnd
        + (m_framer.bodyPieces() - m_answeredPieces) * CappedTcpServer::HttpPieceBytes;
    const qint64 maxPending = m_listener->maxPendingBytes();
    if (maxPending > 0 && pending > maxPending) {
        m_listener->refuseRequest(this, ConnectionGate::Refusal::TooLarge, "413 Payload Too Large",
            QStringLiteral("The request is larger than %1 bytes").arg(maxPending));
        return false;
    }
    if (!m_listener->holdFor(this, fresh.size() * CappedTcpServer::HttpCopiesHeld + overhead)) {
        m_listener->refuseRequest(this, ConnectionGate::Refusal::HeldBytes,
            "503 Service Unavailable",
            QStringLiteral("The server holds too many unfinished requests; try again"));
        return false;
    }
    return true;
}

void PacedSocket::serve()
{
    // While the reader handles a request, the loop below waits for it to return.
    if (m_handingOn)
        return;
    const ConnectionLimits &limits = m_listener->limits();
    while (m_phase != Phase::Answering && m_phase != Phase::Refused && m_released < m_taken
        && state() == QAbstractSocket::ConnectedState) {
        if (m_phase == Phase::Idle) {
            // A new request: its turn comes once the client has taken enough of its answers.
            if (m_wire->bytesToWrite() >= limits.replyWindowBytes)
                return;
            m_phase = Phase::Headers;
            // A new connection's time for its first request runs from the connection.
            if (m_answered)
                m_deadlineMs = nowMs() + limits.headerTimeoutMs;
        }
        // Up to the next head's or request's end: the reader takes one request per signal.
        const qint64 end = m_marks.empty() ? m_taken : m_marks.front().offset;
        m_releasedEnd += end - m_released;
        m_released = end;
        while (!m_marks.empty() && m_marks.front().offset == m_released) {
            const StreamMark mark = m_marks.front();
            m_marks.pop_front();
            if (mark.kind == Mark::HeadEnd) {
                m_phase = Phase::Body;
                m_deadlineMs = nowMs() + limits.bodyTimeoutMs;
            } else {
                m_phase = Phase::Answering;
                m_answeringPieces = mark.pieces;
                m_deadlineMs = 0;
                break;
            }
        }
        m_handingOn = true;
        emit readyRead();
        m_handingOn = false;
    }
}

void PacedSocket::serveLater()
{
    if (m_serveQueued)
        return;
    m_serveQueued = true;
    // Not from inside the reader's handling of the request just answered.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_serveQueued = false;
            serve();
            take();
        },
        Qt::QueuedConnection);
}

void PacedSocket::answerWritten()
{
    m_lastTakenMs = nowMs();
    if (m_phase != Phase::Answering)
        return;
    // The answered request's bytes are no longer held; those behind it still are.
    const qint64 released = (m_released - m_answeredEnd) * CappedTcpServer::HttpCopiesHeld
        + (m_answeringPieces - m_answeredPieces) * CappedTcpServer::HttpPieceBytes;
    m_answeredEnd = m_released;
    m_answeredPieces = m_answeringPieces;
    m_listener->releaseFor(this, released);
    m_phase = Phase::Idle;
    m_answered = true;
    m_deadlineMs = nowMs() + m_listener->limits().keepAliveIdleMs;
    // Answered while the reader handled it: the loop in serve goes on by itself.
    if (!m_handingOn && (m_released < m_taken || m_wire->bytesAvailable() > 0))
        serveLater();
}

void PacedSocket::refuse(const QByteArray &answer, qint64 closeByMs)
{
    m_phase = Phase::Refused;
    m_deadlineMs = closeByMs;
    // Nothing of it, nor what follows, reaches the reader.
    m_bytes.clear();
    m_readAt = 0;
    m_releasedEnd = 0;
    m_marks.clear();
    m_wire->readAll();
    m_wire->setReadBufferSize(0);
    disconnect(m_wire, &QTcpSocket::readyRead, this, &PacedSocket::take);
    connect(m_wire, &QTcpSocket::readyRead, this, [this] { m_wire->readAll(); });
    if (answer.isEmpty()) {
        m_wire->abort();
        return;
    }
    m_wire->write(answer);
    m_wire->disconnectFromHost();
}

qint64 PacedSocket::deadlineMs()
{
    if (m_phase == Phase::Refused || m_phase == Phase::Answering)
        return m_deadlineMs;
    if (m_wire->bytesToWrite() == 0) {
        m_lastTakenMs = nowMs();
        return m_deadlineMs;
    }
    // Answers wait: the client is held to taking them, not to its next request.
    return m_lastTakenMs + m_listener->limits().unreadReplyIdleMs;
}

bool PacedSocket::expiryIsFault() const
{
    return m_phase != Phase::Refused && !(m_phase == Phase::Idle && m_answered);
}

bool PacedSocket::expiryIsUnreadReplies() const
{
    return m_phase != Phase::Refused && m_phase != Phase::Answering && m_wire->bytesToWrite() > 0;
}

void PacedSocket::onWireDisconnected()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    setSocketState(QAbstractSocket::UnconnectedState);
    emit stateChanged(QAbstractSocket::UnconnectedState);
    emit disconnected();
}

qint64 PacedSocket::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + (m_releasedEnd - m_readAt);
}

qint64 PacedSocket::bytesToWrite() const
{
    return m_wire->bytesToWrite();
}

void PacedSocket::disconnectFromHost()
{
    if (m_wire->state() == QAbstractSocket::UnconnectedState) {
        onWireDisconnected();
        return;
    }
    m_wire->disconnectFromHost();
}

qint64 PacedSocket::readData(char *data, qint64 maxSize)
{
    const qint64 size = qMin<qint64>(maxSize, m_releasedEnd - m_readAt);
    if (size <= 0)
        return 0;
    std::memcpy(data, m_bytes.constData() + m_readAt, size_t(size));
    m_readAt += size;
    if (m_readAt == m_bytes.size()) {
        m_bytes.clear();
        m_readAt = 0;
        m_releasedEnd = 0;
    } else if (m_readAt >= ReadAheadBytes && m_readAt * 2 >= m_bytes.size()) {
        // Read bytes leave the front now and then, never byte by byte.
        m_bytes.remove(0, m_readAt);
        m_releasedEnd -= m_readAt;
        m_readAt = 0;
    }
    return size;
}

void PacedSocket::writeWhole(const QByteArray &answer)
{
    if (m_phase != Phase::Refused)
        m_wire->write(answer);
}

qint64 PacedSocket::writeData(const char *data, qint64 size)
{
    if (m_phase == Phase::Refused)
        return size;
    return m_wire->write(data, size);
}
