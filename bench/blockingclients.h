#pragma once

// Blocking clients of the API on loopback for the benches: raw sockets and no event loop, so they
// run on threads of their own beside a server on the main thread. A reply's body is counted and
// dropped as it arrives: what a client holds is one fixed buffer (256 KiB by default, allocated at
// its first read) whatever the reply's size, so the process's resident memory is the server's. Each
// send and receive gives up after the socket options' time-out (the connection then counts as
// failed). Not thread-safe: one thread per client.

#include <QByteArray>

#include <chrono>
#include <vector>

struct SocketOptions
{
    // SO_RCVBUF, set before connecting (the window is agreed then); 0 leaves the kernel's.
    int receiveBufferBytes = 0;
    // Source address in host order: 127.x.y.z plays another peer of loopback.
    quint32 sourceAddress = 0x7F000001;
    // Time-out of each send and receive, in ms.
    int timeoutMs = 60'000;
    // The client's read buffer; a line (of a head, a chunk size) must fit in it.
    int bufferBytes = 256 * 1024;
    // Bytes a second the client takes at most, on average since its first read; 0: all it can.
    qint64 bytesPerSecond = 0;
};

// One TCP connection to 127.0.0.1:port with a small read buffer.
class BlockingConnection
{
public:
    BlockingConnection(int port, const SocketOptions &options);
    virtual ~BlockingConnection();
    BlockingConnection(const BlockingConnection &) = delete;
    BlockingConnection &operator=(const BlockingConnection &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The socket, for reads of its own (recv with MSG_DONTWAIT) once nothing is buffered here.
    int descriptor() const { return m_fd; }
    bool sendAll(const QByteArray &bytes);
    // Closes now; a client that leaves.
    void close();

protected:
    // Reads more from the socket; false at its end, on an error or time-out.
    bool fill();
    // The next line without its CRLF; false when none comes or it is longer than the buffer.
    bool readLine(QByteArray &line);
    bool readExact(char *out, qsizetype size);
    bool skip(qint64 size);
    // Reads and drops everything up to the connection's end; the bytes dropped.
    qint64 skipToEnd();

private:
    int m_fd = -1;
    size_t m_bufferBytes;
    std::vector<char> m_buffer;
    size_t m_begin = 0; // unread bytes are [m_begin, m_end)
    size_t m_end = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_taken = 0; // bytes received so far
    std::chrono::steady_clock::time_point m_firstRead;
};

// A keep-alive HTTP/1.1 client (it sends Host).
class BlockingHttpClient : public BlockingConnection
{
public:
    enum class Framing { None, Length, Chunked, Close };

    explicit BlockingHttpClient(int port, const SocketOptions &options = {})
        : BlockingConnection(port, options)
    { }
    // GET target: the body's size, -1 when the connection failed. A body read up to the
    // connection's end leaves it closed.
    qint64 get(const QByteArray &target);
    // How the last body was framed.
    Framing framing() const { return m_framing; }

private:
    Framing m_framing = Framing::None;
};

// A WebSocket client (RFC 6455): masked text frames out; text messages in, as a text frame and
// its continuation frames up to FIN, pings answered.
class BlockingWebSocketClient : public BlockingConnection
{
public:
    // Connects and does the opening handshake; isOpen() is false when it failed.
    explicit BlockingWebSocketClient(int port, const SocketOptions &options = {});
    bool sendText(const QByteArray &text);
    // The next text message's size, its first bytes in head (up to 256); -1 on failure or close.
    qint64 receiveText(QByteArray *head = nullptr);
    // Sends text and returns the size of the reply whose "command" is command (other messages
    // the server pushes meanwhile are skipped); -1 on failure.
    qint64 ask(const QByteArray &text, const QByteArray &command);
    // Frames of the last message.
    int frames() const { return m_frames; }

private:
    bool handshake();
    bool sendFrame(quint8 opcode, const QByteArray &payload);

    int m_frames = 0;
};
