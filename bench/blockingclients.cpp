/*
 * Blocking TCP clients for the benches, talking to a server on 127.0.0.1. BlockingConnection owns
 * the socket and a byte buffer whose unread part runs from m_begin to m_end; readLine, readExact,
 * skip and skipToEnd take from it and call fill to get more. BlockingHttpClient sends one GET and
 * skips the body by the framing the head announces, returning its size. BlockingWebSocketClient
 * handshakes in its constructor, sends masked frames and reads whole messages, answering pings
 * along the way. Every call fails with false or -1 once the connection is closed, so callers check
 * isOpen after construction.
 */
#include "blockingclients.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The buffer holds at least 1024 bytes; any failure here leaves m_fd negative, which later calls
// treat as closed.
BlockingConnection::BlockingConnection(int port, const SocketOptions &options)
    : m_bufferBytes(size_t(qMax(options.bufferBytes, 1024)))
    , m_bytesPerSecond(options.bytesPerSecond)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    // Without Nagle's delay, a short request is sent at once rather than held back to be
    // coalesced.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (options.receiveBufferBytes > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBufferBytes,
            sizeof(options.receiveBufferBytes));
    // 2500 ms becomes 2 s and 500000 µs; a stalled server then makes send or recv fail instead of
    // blocking for ever.
    timeval timeout {options.timeoutMs / 1000, (options.timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // A source address is bound only when one other than loopback is asked for, with port 0 so the
    // kernel picks one; the peer is always loopback.
    if (options.sourceAddress != INADDR_LOOPBACK) {
        address.sin_addr.s_addr = htonl(options.sourceAddress);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            close();
            return;
        }
    }
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        close();
}

BlockingConnection::~BlockingConnection()
{
    close();
}

// send may write only part of the bytes, so it loops; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool BlockingConnection::sendAll(const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        const ssize_t wrote
            = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += wrote;
    }
    return m_fd >= 0;
}

void BlockingConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Compacts only when the unread bytes reach the buffer's end, and returns false when they fill it,
// as with a line longer than the buffer, or on end of stream, error or timeout.
bool BlockingConnection::fill()
{
    if (m_fd < 0)
        return false;
    if (m_buffer.empty())
        m_buffer.resize(m_bufferBytes);
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_end == m_buffer.size()) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size())
        return false;
    size_t room = m_buffer.size() - m_end;
    if (m_bytesPerSecond > 0) {
        // A paced reader: waits until its average allows more, then takes at most 10 ms' worth.
        using namespace std::chrono;
        // At 1000000 B/s with 50000 bytes taken, the read waits until 50 ms after the first, then
        // asks for at most 10000 bytes.
        if (m_taken == 0)
            m_firstRead = steady_clock::now();
        const auto due = m_firstRead + microseconds(m_taken * 1'000'000 / m_bytesPerSecond);
        std::this_thread::sleep_until(due);
        room = std::min(room, size_t(qMax<qint64>(1, m_bytesPerSecond / 100)));
    }
    const ssize_t got = ::recv(m_fd, m_buffer.data() + m_end, room, 0);
    if (got <= 0)
        return false;
    m_end += size_t(got);
    m_taken += got;
    return true;
}

bool BlockingConnection::readLine(QByteArray &line)
{
    // Lines are short (heads, chunk sizes): searching again from their start costs nothing.
    for (;;) {
        const char *begin = m_buffer.data() + m_begin;
        const char *end = m_buffer.data() + m_end;
        // The returned line excludes the CRLF, and m_begin moves past it.
        const char *found = std::search(begin, end, "\r\n", "\r\n" + 2);
        if (found != end) {
            line = QByteArray(begin, found - begin);
            m_begin += size_t(found - begin) + 2;
            return true;
        }
        if (!fill())
            return false;
    }
}

// Copies across as many refills as the size needs; false if the stream ends first.
bool BlockingConnection::readExact(char *out, qsizetype size)
{
    while (size > 0) {
        if (m_begin == m_end && !fill())
            return false;
        const size_t take = std::min(size_t(size), m_end - m_begin);
        std::memcpy(out, m_buffer.data() + m_begin, take);
        m_begin += take;
        out += take;
        size -= qsizetype(take);
    }
    return true;
}

bool BlockingConnection::skip(qint64 size)
{
    while (size > 0) {
        if (m_begin == m_end && !fill())
            return false;
        const size_t take = size_t(std::min<qint64>(size, qint64(m_end - m_begin)));
        m_begin += take;
        size -= qint64(take);
    }
    return true;
}

// Counts the buffered bytes and everything that follows until fill fails, whether at the peer's
// close or on timeout.
qint64 BlockingConnection::skipToEnd()
{
    qint64 dropped = qint64(m_end - m_begin);
    m_begin = m_end;
    while (fill()) {
        dropped += qint64(m_end - m_begin);
        m_begin = m_end;
    }
    return dropped;
}

// Returns the body's size, or -1 on failure; m_framing records which of the three framings
// delimited it.
qint64 BlockingHttpClient::get(const QByteArray &target)
{
    m_framing = Framing::None;
    if (!sendAll("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        return -1;
    QByteArray line;
    if (!readLine(line) || !line.startsWith("HTTP/1."))
        return -1;
    qint64 length = -1;
    bool chunked = false;
    // Stops at the empty line ending the head or at a failed read; the check below tells the two
    // apart.
    while (readLine(line) && !line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "transfer-encoding")
            chunked = value.endsWith("chunked");
    }
    if (!line.isEmpty())
        return -1;
    if (chunked) {
        m_framing = Framing::Chunked;
        qint64 body = 0;
        for (;;) {
            if (!readLine(line))
                return -1;
            const qsizetype extensions = line.indexOf(';');
            if (extensions >= 0)
                line.truncate(extensions);
            bool ok = false;
            // The size is hexadecimal with extensions cut: "1a;x" gives 26 bytes, followed by an
            // empty line.
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return -1;
            if (size == 0)
                break;
            if (!skip(size) || !readLine(line) || !line.isEmpty())
                return -1;
            body += size;
        }
        // No trailers are sent: the empty line ends the body.
        return readLine(line) && line.isEmpty() ? body : -1;
    }
    if (length >= 0) {
        m_framing = Framing::Length;
        return skip(length) ? length : -1;
    }
    // Neither length nor chunks: the body runs until the server closes, so this connection cannot
    // be reused.
    m_framing = Framing::Close;
    const qint64 body = skipToEnd();
    close();
    return body;
}

BlockingWebSocketClient::BlockingWebSocketClient(int port, const SocketOptions &options)
    : BlockingConnection(port, options)
{
    // The handshake runs only on an open socket; if it fails, the client ends closed.
    if (isOpen() && !handshake())
        close();
}

bool BlockingWebSocketClient::handshake()
{
    // The key of RFC 6455's own example; the server's answer is not checked beyond its status.
    if (!sendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n"))
        return false;
    QByteArray line;
    // Only the status line is checked; the remaining header lines are read up to the empty one.
    if (!readLine(line) || !line.startsWith("HTTP/1.1 101"))
        return false;
    while (readLine(line))
        if (line.isEmpty())
            return true;
    return false;
}

bool BlockingWebSocketClient::sendFrame(quint8 opcode, const QByteArray &payload)
{
    // A client's frames are masked (RFC 6455 5.3): FIN, opcode, the mask bit with the length in
    // 7, 7+16 or 7+64 bits, the masking key, the masked payload.
    QByteArray frame;
    // FIN is set, so every message goes out as a single frame.
    frame.append(char(0x80 | opcode));
    const quint64 size = quint64(payload.size());
    // The length takes 7 bits below 126; 300 bytes gives the marker 126 and then the bytes 0x01
    // 0x2C.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8)).append(char(size));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(size >> shift));
    }
    const char mask[4] = {0x37, char(0xFA), 0x21, 0x3D};
    frame.append(mask, 4);
    // Payload byte i is XORed with mask byte i % 4.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return sendAll(frame);
}

bool BlockingWebSocketClient::sendText(const QByteArray &text)
{
    return sendFrame(0x1, text);
}

// Returns the payload size of one message across its continuation frames, with at most its first
// 256 bytes kept in head.
qint64 BlockingWebSocketClient::receiveText(QByteArray *head)
{
    qint64 size = 0;
    m_frames = 0;
    if (head)
        head->clear();
    for (;;) {
        unsigned char start[2];
        if (!readExact(reinterpret_cast<char *>(start), 2))
            return -1;
        const bool fin = start[0] & 0x80;
        const int opcode = start[0] & 0x0F;
        quint64 length = start[1] & 0x7F;
        // 126 announces a 2-byte length and 127 an 8-byte one, most significant byte first.
        if (length >= 126) {
            unsigned char extended[8];
            const int bytes = length == 126 ? 2 : 8;
            if (!readExact(reinterpret_cast<char *>(extended), bytes))
                return -1;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | extended[i];
        }
        // A server never masks (RFC 6455 5.1); its frames are read as they come.
        if (start[1] & 0x80)
            return -1;
        // A close frame ends the message with failure.
        if (opcode == 0x8)
            return -1;
        // Control payloads are limited to 125 bytes; a ping is answered with a pong carrying the
        // same payload, and reading goes on.
        if (opcode == 0x9 || opcode == 0xA) {
            QByteArray payload(qsizetype(length), Qt::Uninitialized);
            if (length > 125 || !readExact(payload.data(), payload.size()))
                return -1;
            if (opcode == 0x9 && !sendFrame(0xA, payload))
                return -1;
            continue;
        }
        // The first frame must be text and each later one a continuation; anything else, binary
        // included, fails.
        if (opcode != (m_frames == 0 ? 0x1 : 0x0))
            return -1;
        ++m_frames;
        qint64 left = qint64(length);
        // Only the first 256 bytes are copied into head; the rest is skipped unread.
        if (head && head->size() < 256) {
            const qsizetype take = qsizetype(std::min<qint64>(left, 256 - head->size()));
            const qsizetype at = head->size();
            head->resize(at + take);
            if (!readExact(head->data() + at, take))
                return -1;
            left -= take;
        }
        if (!skip(left))
            return -1;
        size += qint64(length);
        if (fin)
            return size;
    }
}

qint64 BlockingWebSocketClient::ask(const QByteArray &text, const QByteArray &command)
{
    if (!sendText(text))
        return -1;
    // Messages are read and dropped until one whose first 256 bytes contain "command":"<command>";
    // a failure ends the wait with -1.
    const QByteArray named = "\"command\":\"" + command + '"';
    for (;;) {
        QByteArray head;
        const qint64 size = receiveText(&head);
        if (size < 0 || head.contains(named))
            return size;
    }
}
