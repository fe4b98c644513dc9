/*
 * Runs a small HTTP server on a free loopback port for tests. Each connection's bytes collect in a
 * per-socket buffer, and serve() cuts complete requests out of it, appends each to requests and
 * passes it to the handler, whose reply goes back on the same socket. Requests that arrive
 * together are handled in order. A negative status keeps the connection open and silent, and a
 * client disconnect drops both the buffer entry and the socket.
 */
#pragma once

// A minimal HTTP/1.1 server on 127.0.0.1 for the online helpers' tests: reads each request
// (head and Content-Length body), records it and answers through a handler. A handler that
// returns a negative status leaves the request unanswered (a server that never replies).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

struct LocalHttpRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray contentType;
    QByteArray body;
};

struct LocalHttpReply
{
    int status = 200; // < 0: no reply at all
    QByteArray body;
    QByteArray contentType = "application/json";
};

class LocalHttpServer
{
public:
    using Handler = std::function<LocalHttpReply(const LocalHttpRequest &)>;

    explicit LocalHttpServer(Handler handler = {})
        : m_handler(std::move(handler))
    {
        // Port 0 lets the system pick a free port; url() and port() read it back from
        // serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(
                    socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    // Drops this connection's unread bytes, so the hash only holds entries for
                    // sockets that have not disconnected.
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<LocalHttpRequest> requests;

private:
    void serve(QTcpSocket *socket)
    {
        // operator[] creates an empty buffer the first time a socket sends data; the reference
        // stays valid for the rest of this call.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            // Without a blank line the head is still incomplete, so the loop returns and waits for
            // the next readyRead.
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // After the split on '\n' each header line still ends in '\r'; the trimmed() calls
            // below remove it.
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            LocalHttpRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype length = 0;
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "content-type")
                    request.contentType = value;
            }
            // The whole body must be buffered first. For example, a head ending at 40 with
            // Content-Length 3 needs 47 bytes, otherwise the loop returns and waits.
            if (buffer.size() < headEnd + 4 + length)
                return;
            request.body = buffer.mid(headEnd + 4, length);
            // Exactly one request is removed, so pipelined bytes that follow stay for the next
            // turn of the loop.
            buffer.remove(0, headEnd + 4 + length);
            requests.append(request);
            // With no handler the default reply is used: status 200, an empty body and a JSON
            // content type.
            const LocalHttpReply reply = m_handler ? m_handler(request) : LocalHttpReply {};
            if (reply.status < 0)
                continue;
            // The reason phrase is always X; only the status number varies.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
            out += "Content-Type: " + reply.contentType + "\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            out += reply.body;
            socket->write(out);
        }
    }

    Handler m_handler;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QTcpServer m_server; // last: its sockets still signal while it is destroyed
};
