#include "api/pacedconnection.h"

#include "api/cappedtcpserver.h"

#include <cstring>

#include <sys/socket.h>

PacedConnection::PacedConnection(QTcpSocket *wire, CappedTcpServer *listener)
    : QTcpSocket(listener)
    , m_wire(wire)
    , m_listener(listener)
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
    m_allSentMs = m_lastTakenMs;
    connect(m_wire, &QTcpSocket::readyRead, this, &PacedConnection::take);
    connect(m_wire, &QTcpSocket::bytesWritten, this, &PacedConnection::onWireWritten);
    connect(m_wire, &QTcpSocket::disconnected, this, &PacedConnection::onWireDisconnected);
}

PacedConnection::~PacedConnection()
{
    // The base class would announce a disconnection of its own from its destructor.
    setSocketState(QAbstractSocket::UnconnectedState);
}

const ConnectionLimits &PacedConnection::limits() const
{
    return m_listener->limits();
}

qint64 PacedConnection::nowMs() const
{
    return m_listener->clockMs();
}

void PacedConnection::take()
{
    while (!m_refused && state() == QAbstractSocket::ConnectedState) {
        if (aheadBytes() >= readAheadLimit())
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

void PacedConnection::nextTurn()
{
    serve();
    take();
}

void PacedConnection::serveLater()
{
    if (m_serveQueued)
        return;
    m_serveQueued = true;
    // Not from inside the reader's handling of what was handed on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_serveQueued = false;
            nextTurn();
        },
        Qt::QueuedConnection);
}

void PacedConnection::handOn(qint64 streamEnd)
{
    m_releasedEnd += qsizetype(streamEnd - m_released);
    m_released = streamEnd;
    m_handingOn = true;
    emit readyRead();
    m_handingOn = false;
}

bool PacedConnection::repliesFillWindow() const
{
    return m_wire->bytesToWrite() >= limits().replyWindowBytes;
}

qint64 PacedConnection::unreadRepliesDeadlineMs()
{
    if (m_wire->bytesToWrite() == 0) {
        m_lastTakenMs = nowMs();
        return 0;
    }
    return m_lastTakenMs + limits().unreadReplyIdleMs;
}

qint64 PacedConnection::allSentMs()
{
    if (m_wire->bytesToWrite() > 0)
        return 0;
    // The wire wrote its last bytes without a signal (inside one of its own): seen now.
    if (m_allSentMs == 0)
        m_allSentMs = nowMs();
    return m_allSentMs;
}

bool PacedConnection::expiryIsUnreadReplies() const
{
    return !m_refused && m_wire->bytesToWrite() > 0;
}

QByteArrayView PacedConnection::kept(qint64 from) const
{
    const qint64 start = m_taken - m_bytes.size();
    return QByteArrayView(m_bytes).sliced(qsizetype(from - start));
}

void PacedConnection::refuse(const QByteArray &answer, qint64 closeByMs)
{
    m_refused = true;
    m_closeByMs = closeByMs;
    // Nothing of it, nor what follows, reaches the reader.
    m_bytes.clear();
    m_readAt = 0;
    m_releasedEnd = 0;
    m_wire->readAll();
    m_wire->setReadBufferSize(0);
    disconnect(m_wire, &QTcpSocket::readyRead, this, &PacedConnection::take);
    connect(m_wire, &QTcpSocket::readyRead, this, [this] { m_wire->readAll(); });
    if (answer.isEmpty() || answerUnderWay()) {
        cut();
        return;
    }
    m_wire->write(answer);
    m_wire->disconnectFromHost();
}

void PacedConnection::cut()
{
    const qintptr descriptor = m_wire->socketDescriptor();
    if (descriptor >= 0) {
        const linger reset {1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    m_wire->abort();
}

void PacedConnection::cut(QTcpSocket *socket)
{
    if (auto *paced = qobject_cast<PacedConnection *>(socket))
        paced->cut();
    else if (socket)
        socket->abort();
}

void PacedConnection::writeShared(QTcpSocket *socket, const QByteArray &bytes)
{
    if (auto *paced = qobject_cast<PacedConnection *>(socket))
        paced->writeWhole(bytes);
    else
        socket->write(bytes);
}

void PacedConnection::onWireWritten(qint64 bytes)
{
    m_lastTakenMs = nowMs();
    if (m_wire->bytesToWrite() == 0)
        m_allSentMs = m_lastTakenMs;
    emit bytesWritten(bytes);
    repliesTaken();
}

void PacedConnection::onWireDisconnected()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    setSocketState(QAbstractSocket::UnconnectedState);
    emit stateChanged(QAbstractSocket::UnconnectedState);
    emit disconnected();
}

qint64 PacedConnection::bytesAvailable() const
{
    // A reader that closed this socket reads nothing more (Qt's WebSocket loops while bytes
    // are available).
    if (!isReadable())
        return 0;
    return QIODevice::bytesAvailable() + (m_releasedEnd - m_readAt);
}

qint64 PacedConnection::bytesToWrite() const
{
    return m_wire->bytesToWrite();
}

void PacedConnection::disconnectFromHost()
{
    if (m_wire->state() == QAbstractSocket::UnconnectedState) {
        onWireDisconnected();
        return;
    }
    m_wire->disconnectFromHost();
}

qint64 PacedConnection::readData(char *data, qint64 maxSize)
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
    consumed(size);
    return size;
}

void PacedConnection::noteWrite()
{
    // Replies begin to wait now: the client's time to take them runs from here.
    if (m_wire->bytesToWrite() == 0)
        m_lastTakenMs = nowMs();
    m_allSentMs = 0;
}

void PacedConnection::writeWhole(const QByteArray &bytes)
{
    if (m_refused || bytes.isEmpty())
        return;
    noteWrite();
    m_written += bytes.size();
    m_wire->write(bytes);
}

qint64 PacedConnection::writeData(const char *data, qint64 size)
{
    if (m_refused)
        return size;
    if (size > 0)
        noteWrite();
    m_written += qMax<qint64>(0, size);
    return m_wire->write(data, size);
}
