#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QPair>

// One HTTP answer of the API: status 200, the headers in the order they are sent and the body.
// The headers are written exactly as listed (Content-Length included), so the server adds none.
struct HttpReply
{
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;

    // A file or page: Content-Type (with "; charset=UTF-8" for html and javascript),
    // Content-Length, Accept-Ranges, Connection, Keep-Alive, Access-Control-Allow-Origin and, for
    // types ending in mp4 or webm, Content-Range over the whole data. When the connection ends
    // after it (not persistent), Connection says "close" and Keep-Alive is left out.
    static HttpReply file(
        const QByteArray &data, const QString &contentType, bool persistent = true);
    // A command reply: the JSON envelope, indented when pretty.
    static HttpReply json(const QJsonObject &object, bool pretty);
    // The bytes of json()'s answer around an envelope's JSON text, built in one buffer.
    // connection: the value of a Connection header to add ("close", "keep-alive"), none when
    // empty.
    static QByteArray jsonAnswer(const QByteArray &body, QByteArrayView connection = {});
    // The status line and headers of a JSON answer whose body follows in pieces: of length bytes;
    // chunked (Transfer-Encoding, for HTTP/1.1 clients) when its length is not known before its
    // first byte; or, for clients that may not know chunks, ended by closing the connection.
    static QByteArray jsonHead(qint64 length, QByteArrayView connection = {});
    static QByteArray jsonChunkedHead(QByteArrayView connection = {});
    static QByteArray jsonHeadUntilClose();
    // The Connection value an answer carries for a request (RFC 9112 9.6): "close" when the
    // connection ends after it, "keep-alive" for an HTTP/1.0 client that asked to keep it, else
    // none (HTTP/1.1 keeps it by default).
    static QByteArrayView connectionValue(bool persistent, bool http10);
    // The head alone of a whole answer (its status line and headers, up to the blank line): the
    // answer to HEAD.
    static QByteArray headOf(const QByteArray &answer);

    // The answer as sent: status line, header lines, blank line, body.
    QByteArray toBytes() const;
};
