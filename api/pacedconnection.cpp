#include "api/pacedconnection.h"

#include "api/cappedtcpserver.h"
#include "api/tcpwire.h"

#include <cstring>

PacedConnection::PacedConnection(TcpWire *wire, CappedTcpServer *listener)
    : QTcpSocket(listener)
    , m_wire(wire)
    , m_listener(listener)
{
    m_wire->setParent(this);
    setPeerAddress(m_wire->peerAddress());
    setPeerPort(m_wire->peerPort());
    setLocalAddress(m_wire->localAddress());
    setLocalPort(m_wire->localPort());
    setSocketState(QAbstractSocket::ConnectedState);
    setOpenMode(QIODevice::ReadWrite);
    m_lastTakenMs = nowMs();
    m_allSentMs = m_lastTakenMs;
    connect(m_wire, &TcpWire::readyRead, this, &PacedConnection::onWireReadable);
    connect(m_wire, &TcpWire::bytesWritten, this, &PacedConnection::onWireWritten);
    connect(m_wire, &TcpWire::inputFinished, this, &PacedConnection::onWireInputFinished);
    connect(m_wire, &TcpWire::disconnected, this, &PacedConnection::onWireDisconnected);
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

void PacedConnection::onWireReadable()
{
    if (!m_ending) {
        take();
        return;
    }
    // Ending: what the client still sends is read and dropped.
    m_wire->read(ReadChunkBytes);
}

void PacedConnection::take()
{
    if (m_ending || state() != QAbstractSocket::ConnectedState)
        return;
    if (aheadBytes() < readAheadLimit()) {
        const QByteArray fresh = m_wire->read(ReadChunkBytes);
        if (!fresh.isEmpty()) {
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
    // Read on while there is room: the kernel holds the rest, and with it the client.
    if (!m_ending)
        m_wire->setReading(aheadBytes() < readAheadLimit());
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

bool PacedConnection::repliesWait() const
{
    return m_wire->bytesToWrite() > 0 || m_kernelMayHold;
}

qint64 PacedConnection::unreadRepliesDeadlineMs() const
{
    if (!repliesWait())
        return 0;
    // Bytes went to the kernel since it was last asked: the next sweep asks, so that what the
    // client takes is measured from a figure of now. Then it is asked now and then: what the
    // client took is credited to the look that saw it.
    if (m_lookDue)
        return qMax<qint64>(1, m_lastTakenMs);
    return m_lookMs + qBound(10, limits().unreadReplyIdleMs / 4, 1000);
}

bool PacedConnection::clientTakes()
{
    const qint64 now = nowMs();
    const qint64 unsent = m_wire->kernelUnsent();
    const qint64 taken = m_wire->handedBytes() - unsent;
    // The first look (no figure yet) counts as taking: it sets the figure to measure from.
    const bool took = taken > m_takenAtLook;
    m_takenAtLook = taken;
    m_lookMs = now;
    m_lookDue = false;
    if (unsent == 0 && m_wire->bytesToWrite() == 0)
        m_kernelMayHold = false; // the client has everything
    if (took || !repliesWait()) {
        m_lastTakenMs = now;
        return true;
    }
    return now - m_lastTakenMs < limits().unreadReplyIdleMs;
}

qint64 PacedConnection::allSentMs()
{
    if (m_wire->bytesToWrite() > 0)
        return 0;
    // The wire wrote its last bytes without a signal (inside one of its own): seen now.
    if (m_allSentMs < 0)
        m_allSentMs = nowMs();
    return m_allSentMs;
}

bool PacedConnection::atInputEnd() const
{
    return m_wire->atInputEnd();
}

qint64 PacedConnection::deadlineMs()
{
    if (m_refused)
        return m_closeByMs;
    // Ending with its output shut: the kernel is asked now and then.
    if (m_draining)
        return m_nextCheckMs;
    const qint64 unread = unreadRepliesDeadlineMs();
    const qint64 turn = m_ending ? 0 : turnDeadlineMs();
    if (unread == 0 || turn == 0)
        return qMax(unread, turn);
    return qMin(unread, turn);
}

PacedConnection::Expiry PacedConnection::expire()
{
    // A refusal's grace is over: the client that has not taken its answer learns of the end.
    if (m_refused) {
        cut();
        return Expiry::Quiet;
    }
    if (m_draining)
        return checkDraining();
    const qint64 now = nowMs();
    const qint64 unread = unreadRepliesDeadlineMs();
    if (unread > 0 && now >= unread && !clientTakes()) {
        cut();
        return Expiry::UnreadReplies;
    }
    if (m_ending)
        return Expiry::Quiet; // the output is shut once the wire has written what waits
    const qint64 turn = turnDeadlineMs();
    if (turn == 0 || now < turn)
        return Expiry::Quiet;
    if (turnExpiryIsFault()) {
        cut();
        return Expiry::Timeout;
    }
    // A quiet end (an idle keep-alive connection) never drops what the kernel still holds for
    // the client: it ends in order behind it.
    finish();
    return Expiry::Quiet;
}

QByteArrayView PacedConnection::kept(qint64 from) const
{
    const qint64 start = m_taken - m_bytes.size();
    return QByteArrayView(m_bytes).sliced(qsizetype(from - start));
}

void PacedConnection::refuse(const QByteArray &answer, qint64 closeByMs)
{
    if (m_refused)
        return;
    m_refused = true;
    m_closeByMs = closeByMs;
    if (answer.isEmpty() || answerUnderWay() || m_ending) {
        m_ending = true;
        cut();
        return;
    }
    // Nothing of the request, nor what follows, reaches the reader; the answer goes out whole.
    m_wire->write(answer);
    beginEnding();
}

void PacedConnection::finish()
{
    if (m_ending || !m_wire->isOpen())
        return;
    if (answerUnderWay()) {
        cut();
        return;
    }
    beginEnding();
}

void PacedConnection::beginEnding()
{
    m_ending = true;
    m_bytes.clear();
    m_readAt = 0;
    m_releasedEnd = 0;
    // The reader and the reply pump see the connection closing: nothing more of any reply.
    setSocketState(QAbstractSocket::ClosingState);
    m_wire->setReading(true);
    m_wire->shutdownOutput();
    if (m_wire->outputShut())
        startDraining();
}

void PacedConnection::startDraining()
{
    m_draining = true;
    m_nextCheckMs = qMax<qint64>(1, nowMs()); // the next sweep (0 would be no deadline)
    // A client that already left (or closed its side and took everything) is let go now.
    if (m_wire->atInputEnd() && m_wire->kernelUnsent() == 0)
        m_wire->close();
}

PacedConnection::Expiry PacedConnection::checkDraining()
{
    const qint64 now = nowMs();
    // The time to take what is left runs on from before the end: it does not start again.
    const bool takes = clientTakes();
    if (!repliesWait()) {
        if (m_allTakenMs == 0)
            m_allTakenMs = now;
        // Everything is with the client: it closes (it has seen the end), or is given a
        // moment to.
        if (m_wire->atInputEnd() || now - m_allTakenMs >= limits().closingGraceMs) {
            m_wire->close();
            return Expiry::Quiet;
        }
    } else if (!takes) {
        cut();
        return Expiry::UnreadReplies;
    }
    m_nextCheckMs = now + qBound(10, limits().closingGraceMs / 4, 1000);
    return Expiry::Quiet;
}

void PacedConnection::cut()
{
    m_wire->reset();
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
    // The kernel had room again: the client took some of what it held (or the reply began).
    m_lastTakenMs = nowMs();
    m_kernelMayHold = true;
    m_lookDue = true;
    if (m_wire->bytesToWrite() == 0)
        m_allSentMs = m_lastTakenMs;
    if (m_ending && !m_draining && m_wire->outputShut())
        startDraining();
    emit bytesWritten(bytes);
    repliesTaken();
}

void PacedConnection::onWireInputFinished()
{
    if (!m_ending) {
        inputEnded();
        return;
    }
    // The client closed its side: once the kernel holds nothing more for it, the end is
    // complete.
    if (m_draining && m_wire->kernelUnsent() == 0)
        m_wire->close();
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
    if (!m_wire->isOpen()) {
        onWireDisconnected();
        return;
    }
    finish();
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
    // Replies begin to wait now: the client's time to take them runs from here (not when older
    // ones still wait in the kernel).
    if (!repliesWait())
        m_lastTakenMs = nowMs();
    m_allSentMs = -1;
}

void PacedConnection::writeWhole(const QByteArray &bytes)
{
    if (m_ending || bytes.isEmpty())
        return;
    noteWrite();
    m_written += bytes.size();
    m_wire->write(bytes);
}

qint64 PacedConnection::writeData(const char *data, qint64 size)
{
    if (m_ending)
        return size;
    if (size > 0)
        noteWrite();
    m_written += qMax<qint64>(0, size);
    m_wire->write(QByteArray(data, qsizetype(size)));
    return size;
}
