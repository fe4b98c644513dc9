#include "api/pacedwebsocket.h"

#include "api/cappedtcpserver.h"
#include "api/websocketframehead.h"

namespace {

const QByteArray headEnd = QByteArrayLiteral("\r\n\r\n");

} // namespace

PacedWebSocket::PacedWebSocket(TcpWire *wire, CappedTcpServer *listener)
    : PacedConnection(wire, listener)
{
    m_deadlineMs = nowMs() + limits().headerTimeoutMs;
}

void PacedWebSocket::startFrames(qint64 maxFrameBytes)
{
    if (m_phase != Phase::Upgrading)
        return;
    m_phase = Phase::Frames;
    m_maxFrameBytes = maxFrameBytes;
    serveLater();
}

bool PacedWebSocket::follow(const QByteArray &fresh)
{
    if (!listener()->holdFor(this, fresh.size())) {
        listener()->refuseConnection(this, ConnectionGate::Refusal::HeldBytes, {});
        return false;
    }
    return true;
}

qint64 PacedWebSocket::readAheadLimit() const
{
    switch (m_phase) {
    case Phase::Handshake:
        return CappedTcpServer::MaxHandshakeBytes + headEnd.size();
    case Phase::Upgrading:
        return ReadAheadBytes;
    case Phase::Frames:
        // A frame bigger than the read-ahead is taken whole unless the client is paused.
        if (repliesFillWindow() || m_incompleteEnd == 0)
            return ReadAheadBytes;
        return qMax(ReadAheadBytes, m_incompleteEnd - releasedBytes());
    case Phase::Oversized:
        break;
    }
    return 0;
}

void PacedWebSocket::consumed(qint64 bytes)
{
    listener()->releaseFor(this, bytes);
}

void PacedWebSocket::repliesTaken()
{
    // Not from inside the wire's signal: the reader's replies would be written inside it.
    if (m_phase == Phase::Frames)
        serveLater();
}

void PacedWebSocket::nextTurn()
{
    m_windowHanded = false;
    PacedConnection::nextTurn();
}

void PacedWebSocket::serve()
{
    if (handingOn() || isRefused() || state() != QAbstractSocket::ConnectedState)
        return;
    if (m_phase == Phase::Handshake) {
        serveHandshake();
        return;
    }
    if (m_phase != Phase::Frames)
        return;
    scanFrames();
    if (m_windowHanded || repliesFillWindow())
        return;
    // Whole frames up to the read window, at least one.
    const qint64 from = releasedBytes();
    const qint64 window = limits().webSocketReadWindowBytes;
    qint64 end = from;
    while (!m_frameEnds.empty() && (end == from || m_frameEnds.front() - from <= window)) {
        end = m_frameEnds.front();
        m_frameEnds.pop_front();
    }
    if (end == from && m_oversized && m_scanAt == from) {
        // Its head alone: Qt's WebSocket refuses the frame by its length, and the payload is
        // never taken.
        WebSocketFrameHead::Sizes sizes;
        WebSocketFrameHead::read(kept(m_scanAt), &sizes);
        end = m_scanAt + sizes.headBytes;
        m_phase = Phase::Oversized;
    }
    if (end == from)
        return;
    m_windowHanded = true;
    serveLater();
    handOn(end);
}

void PacedWebSocket::serveHandshake()
{
    const qsizetype searched = qsizetype(
        qMin<qint64>(takenBytes(), CappedTcpServer::MaxHandshakeBytes + headEnd.size()));
    const qsizetype at = kept(0).first(searched).indexOf(headEnd);
    if (at < 0) {
        if (takenBytes() > CappedTcpServer::MaxHandshakeBytes)
            listener()->refuseConnection(this, ConnectionGate::Refusal::TooLarge,
                "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n");
        return;
    }
    const qint64 end = at + headEnd.size();
    const QByteArray head = kept(0).first(qsizetype(end)).toByteArray();
    m_phase = Phase::Upgrading;
    m_scanAt = end;
    handOn(end);
    // This socket may be refused meanwhile: nothing of it is used afterwards.
    listener()->handshakeArrived(this, head);
}

void PacedWebSocket::scanFrames()
{
    // Each head is read once, as its bytes arrive.
    m_incompleteEnd = 0;
    while (!m_oversized && m_scanAt < takenBytes()) {
        WebSocketFrameHead::Sizes sizes;
        if (!WebSocketFrameHead::read(kept(m_scanAt), &sizes))
            return;
        if (sizes.payloadBytes > quint64(m_maxFrameBytes)) {
            m_oversized = true;
            return;
        }
        const qint64 end = m_scanAt + sizes.headBytes + qint64(sizes.payloadBytes);
        if (end > takenBytes()) {
            m_incompleteEnd = end;
            return;
        }
        m_frameEnds.push_back(end);
        m_scanAt = end;
    }
}

qint64 PacedWebSocket::turnDeadlineMs()
{
    // A WebSocket never set up on it (the server stopped meanwhile) is not kept either.
    if (m_phase == Phase::Handshake || m_phase == Phase::Upgrading)
        return m_deadlineMs;
    return 0; // no idle limit (the time to take waiting replies is the base's)
}

bool PacedWebSocket::turnExpiryIsFault() const
{
    return m_phase == Phase::Handshake || m_phase == Phase::Upgrading;
}
