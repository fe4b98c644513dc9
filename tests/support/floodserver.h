#pragma once

// An HTTP server on a thread of its own that answers one request with a body without length and
// without end (until the client goes), framed by the close or in chunks, for tests of how much a
// client takes in while its own thread is busy. It counts the bytes it could send and notes when
// the client stopped taking them (nothing could be written for 300 ms): then the client's buffers
// are full.

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

class FloodServer
{
public:
    explicit FloodServer(bool chunked = false)
        : m_chunked(chunked)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::listen(m_listener, 4) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    std::atomic<qint64> sent {0};
    std::atomic<bool> stalled {false};

private:
    bool waitFor(int fd, short events, int ms)
    {
        pollfd entry {fd, events, 0};
        return ::poll(&entry, 1, ms) > 0 && (entry.revents & events);
    }
    void run()
    {
        int client = -1;
        while (!m_stop && client < 0)
            if (waitFor(m_listener, POLLIN, 50))
                client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        char request[4096];
        if (waitFor(client, POLLIN, 10000))
            (void)::recv(client, request, sizeof request, 0);
        const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
            + (m_chunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n") + "\r\n";
        (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        // Chunked: one chunk of 64 KiB after the other (the framing counts as sent bytes too).
        static char piece[64 * 1024 + 16];
        std::memset(piece, 'x', sizeof piece);
        const std::string size = "10000\r\n";
        if (m_chunked)
            std::memcpy(piece, size.data(), size.size());
        const size_t pieceSize = m_chunked ? size.size() + 64 * 1024 + 2 : 64 * 1024;
        if (m_chunked)
            std::memcpy(piece + pieceSize - 2, "\r\n", 2);
        size_t offset = 0; // into the current piece, so that chunks stay whole on the wire
        while (!m_stop) {
            if (!waitFor(client, POLLOUT, 300)) {
                stalled = true;
                continue;
            }
            const ssize_t n
                = ::send(client, piece + offset, pieceSize - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN)
                break;
            if (n > 0) {
                sent += n;
                offset = (offset + size_t(n)) % pieceSize;
            }
        }
        ::close(client);
    }

    const bool m_chunked;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
