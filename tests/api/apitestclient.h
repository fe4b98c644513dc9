#pragma once

// Small clients for the API tests: a raw HTTP/1.1 exchange over QTcpSocket (to see the exact
// header lines and to send paths a browser would normalise) and a connected QWebSocket.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <utility>

namespace ApiTestClient {

struct RawReply
{
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QList<QByteArray> values(const QByteArray &name) const
    {
        QList<QByteArray> list;
        for (const auto &pair : headers)
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                list << pair.second;
        return list;
    }
    QByteArray value(const QByteArray &name) const
    {
        const QList<QByteArray> list = values(name);
        return list.isEmpty() ? QByteArray() : list.first();
    }
};

// The body of a chunked answer (size in hex, CRLF, data, CRLF; a last chunk of size 0 and
// CRLF): true once all of it is in data. Only the chunks' size lines are read until the last
// chunk has arrived, so asking again as a big answer arrives costs little.
inline bool dechunk(QByteArrayView data, QByteArray *body)
{
    body->clear();
    QList<std::pair<qsizetype, qint64>> chunks; // where each chunk's data is, and its size
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        const qint64 size = data.sliced(at, lineEnd - at).toLongLong(&ok, 16);
        if (!ok)
            return false;
        if (size == 0) {
            if (data.size() < lineEnd + 4)
                return false;
            break;
        }
        if (data.size() < lineEnd + 2 + size + 2)
            return false;
        chunks.append({lineEnd + 2, size});
        at = lineEnd + 2 + size + 2;
    }
    for (const auto &[from, size] : std::as_const(chunks))
        body->append(data.sliced(from, qsizetype(size)));
    return true;
}

// Sends one request and reads the answer by its Content-Length (or its chunks) (the server keeps
// connections open). An empty status line means no complete answer arrived within timeoutMs.
inline RawReply rawRequest(quint16 port, const QByteArray &method, const QByteArray &target,
    const QByteArray &body = {}, int timeoutMs = 5000)
{
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    qsizetype headerEnd = -1;
    qint64 length = -1;
    while (timer.elapsed() < timeoutMs) {
        // The server lives on this thread: let it run while waiting.
        QTest::qWait(1);
        data += socket.readAll();
        if (headerEnd < 0) {
            headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                continue;
            const QList<QByteArray> lines = data.left(headerEnd).split('\n');
            reply.statusLine = lines.first().trimmed();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                reply.headers.append(
                    {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            length = reply.value("Content-Length").toLongLong();
        }
        if (reply.value("Transfer-Encoding") == "chunked") {
            if (dechunk(QByteArrayView(data).sliced(headerEnd + 4), &reply.body))
                return reply;
            continue;
        }
        if (data.size() - headerEnd - 4 >= length) {
            reply.body = data.mid(headerEnd + 4, length);
            return reply;
        }
    }
    reply.statusLine.clear();
    return reply;
}

inline std::unique_ptr<QWebSocket> connectedWebSocket(quint16 port)
{
    auto socket = std::make_unique<QWebSocket>();
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    // A refused connection ends at once in the unconnected state.
    const bool settled = QTest::qWaitFor(
        [&] {
            return socket->state() == QAbstractSocket::ConnectedState
                || socket->state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    if (!settled || socket->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    return socket;
}

// Sends one text message on a connection of its own and returns the first reply; empty when
// none came within 5 s.
inline QString firstWebSocketReply(quint16 port, const QString &message)
{
    auto socket = connectedWebSocket(port);
    if (!socket)
        return {};
    QSignalSpy spy(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage(message);
    if (!spy.wait(5000))
        return {};
    return spy.first().first().toString();
}

} // namespace ApiTestClient
