/*
 * Drives one non-blocking TCP descriptor directly through two QSocketNotifiers. The read notifier
 * raises readyRead, and the owner pulls bytes with read(). write() only queues arrays; the write
 * notifier is on whenever the queue holds bytes, and onWritable hands them to the kernel with
 * sendmsg. The queue, m_frontWritten and m_queued track what remains, so m_queued is always the
 * queued bytes less those already written from the front array. Every ending passes through
 * release, after which isOpen() is false and the public calls do nothing.
 */
#include "api/tcpwire.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Arrays handed to the kernel in one call at most.
constexpr int MaxSegments = 64;

// Fills address and port from the socket's own end, or from its remote end with peer. A failed
// lookup leaves both outputs as they were, and a family other than IPv4 or IPv6 sets the address
// but not the port.
void addressOf(int descriptor, bool peer, QHostAddress *address, quint16 *port)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof(storage);
    auto *raw = reinterpret_cast<sockaddr *>(&storage);
    if ((peer ? ::getpeername(descriptor, raw, &length) : ::getsockname(descriptor, raw, &length))
        != 0)
        return;
    *address = QHostAddress(raw);
    if (storage.ss_family == AF_INET)
        *port = ntohs(reinterpret_cast<sockaddr_in *>(raw)->sin_port);
    else if (storage.ss_family == AF_INET6)
        *port = ntohs(reinterpret_cast<sockaddr_in6 *>(raw)->sin6_port);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

TcpWire::TcpWire(qintptr descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(int(descriptor))
{
    // Without O_NONBLOCK, recv and sendmsg could stall the event loop instead of returning EAGAIN;
    // the existing status flags are kept by or-ing them in.
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
    addressOf(m_descriptor, true, &m_peer, &m_peerPort);
    addressOf(m_descriptor, false, &m_local, &m_localPort);
    m_readNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    // A connected socket is nearly always writable, so an enabled notifier with an empty queue
    // would keep firing; write() turns it on.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpWire::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TcpWire::onWritable);
}

TcpWire::~TcpWire()
{
    if (isOpen())
        release(true);
}

QByteArray TcpWire::read(qint64 maxBytes)
{
    if (!isOpen() || m_inputEnded || maxBytes <= 0)
        return {};
    // Read into one scratch buffer, kept as exactly the bytes that came: a request of a few
    // bytes must not hold a whole chunk's capacity while it waits.
    thread_local QByteArray scratch;
    // The thread-wide buffer only grows, so smaller later requests reuse it; the returned array
    // copies just the received bytes.
    if (scratch.size() < maxBytes)
        scratch.resize(qsizetype(maxBytes));
    ssize_t got = 0;
    do
        got = ::recv(m_descriptor, scratch.data(), size_t(maxBytes), 0);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        return QByteArray(scratch.constData(), qsizetype(got));
    if (got == 0) {
        // The client shut its sending side; it may still be reading.
        m_inputEnded = true;
        // A socket at end of input stays readable, so leaving the notifier on would raise
        // readyRead again and again.
        m_readNotifier->setEnabled(false);
        // Queued so the owner learns of the end from the event loop, not inside its own read call;
        // the isOpen check drops the signal if the wire closed in between.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isOpen())
                    emit inputFinished();
            },
            Qt::QueuedConnection);
        return {};
    }
    // Any error other than EAGAIN ends the connection, with disconnected deferred for the same
    // reason as inputFinished.
    if (!wouldBlock(errno))
        fail(true);
    return {};
}

void TcpWire::setReading(bool on)
{
    if (isOpen() && !m_inputEnded)
        m_readNotifier->setEnabled(on);
}

void TcpWire::onReadable()
{
    // Bytes or their end wait: the owner reads them (or turns reading off).
    emit readyRead();
}

void TcpWire::write(const QByteArray &bytes)
{
    if (!isOpen() || m_shutdownAsked || bytes.isEmpty())
        return;
    m_queue.push_back(bytes);
    m_queued += bytes.size();
    m_writeNotifier->setEnabled(true);
}

void TcpWire::onWritable()
{
    // Taking the count before the write lets bytesWritten report only what this pass handed over.
    const qint64 before = m_queued;
    writeQueued();
    if (!isOpen())
        return;
    if (m_queue.empty()) {
        m_writeNotifier->setEnabled(false);
        // The requested FIN goes out only here, once the last queued byte is in the kernel, so the
        // client receives every byte before the end of the stream.
        if (m_shutdownAsked && !m_outputShut) {
            ::shutdown(m_descriptor, SHUT_WR);
            m_outputShut = true;
        }
    }
    if (m_queued < before)
        emit bytesWritten(before - m_queued);
}

// Gathers up to MaxSegments arrays into one sendmsg, the first starting past m_frontWritten, then
// consumes the sent bytes from the front. Example: arrays of 100 and 50 bytes with 30 already
// written offer 70 + 50 = 120; if 90 are sent, the first array is popped and the remaining 20
// become m_frontWritten of the second. The loop goes on only while the kernel takes all it was
// offered, since more than 64 arrays may wait.
void TcpWire::writeQueued()
{
    while (!m_queue.empty()) {
        iovec segments[MaxSegments];
        int count = 0;
        qint64 offered = 0;
        for (auto it = m_queue.cbegin(); it != m_queue.cend() && count < MaxSegments; ++it) {
            const qsizetype skip = count == 0 ? m_frontWritten : 0;
            segments[count].iov_base = const_cast<char *>(it->constData() + skip);
            segments[count].iov_len = size_t(it->size() - skip);
            offered += it->size() - skip;
            ++count;
        }
        msghdr message {};
        message.msg_iov = segments;
        message.msg_iovlen = size_t(count);
        ssize_t sent = 0;
        do
            // No SIGPIPE for a client that went: the error is enough.
            sent = ::sendmsg(m_descriptor, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        // EAGAIN leaves the queue for the next notification. This runs from onWritable, a notifier
        // callback, so fail(false) reports at once; onWritable then sees the wire closed.
        if (sent < 0) {
            if (!wouldBlock(errno))
                fail(false);
            return;
        }
        m_queued -= sent;
        m_handed += sent;
        qint64 left = sent;
        while (left > 0) {
            const qsizetype rest = m_queue.front().size() - m_frontWritten;
            if (left < rest) {
                m_frontWritten += qsizetype(left);
                break;
            }
            left -= rest;
            m_queue.pop_front();
            m_frontWritten = 0;
        }
        if (sent < offered)
            return; // the kernel is full: the notifier says when it has room again
    }
}

void TcpWire::shutdownOutput()
{
    if (!isOpen() || m_shutdownAsked)
        return;
    m_shutdownAsked = true;
    // With nothing queued the FIN goes now; otherwise onWritable sends it when the queue drains.
    // From here on, write() ignores new bytes.
    if (m_queue.empty()) {
        ::shutdown(m_descriptor, SHUT_WR);
        m_outputShut = true;
    }
}

qint64 TcpWire::kernelUnsent() const
{
    if (!isOpen())
        return 0;
    // A connection the client reset holds nothing for it any more, whatever its count says.
    tcp_info info {};
    socklen_t length = sizeof(info);
    if (::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
        && info.tcpi_state == TCP_CLOSE)
        return 0;
    // A failed getsockopt falls through to the count, and a failed ioctl counts as 0.
    int unsent = 0;
    if (::ioctl(m_descriptor, SIOCOUTQ, &unsent) != 0)
        return 0;
    return unsent;
}

void TcpWire::close()
{
    if (!isOpen())
        return;
    release(false);
    emit disconnected();
}

void TcpWire::reset()
{
    if (!isOpen())
        return;
    release(true);
    emit disconnected();
}

void TcpWire::fail(bool reportLater)
{
    release(false);
    if (reportLater)
        QMetaObject::invokeMethod(this, &TcpWire::disconnected, Qt::QueuedConnection);
    else
        emit disconnected();
}

void TcpWire::release(bool withReset)
{
    // The notifiers stop before their descriptor goes (its number may soon serve another).
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    if (withReset) {
        // Linger on with a zero timeout makes close() drop unsent data and send RST instead of
        // FIN.
        const linger resetOnClose {1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof(resetOnClose));
    }
    ::close(m_descriptor);
    m_descriptor = -1;
    // Clearing the queue keeps bytesToWrite() at 0 once closed, while m_handed keeps its total.
    m_queue.clear();
    m_queued = 0;
    m_frontWritten = 0;
}
