#pragma once

#include <QByteArray>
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
    // types ending in mp4 or webm, Content-Range over the whole data.
    static HttpReply file(const QByteArray &data, const QString &contentType);
    // A command reply: the JSON envelope, indented when pretty.
    static HttpReply json(const QJsonObject &object, bool pretty);
    // The bytes of json()'s answer around an envelope's JSON text, built in one buffer.
    static QByteArray jsonAnswer(const QByteArray &body);
    // The status line and headers of a JSON answer whose body follows in pieces: of length bytes;
    // chunked (Transfer-Encoding, for HTTP/1.1 clients) when its length is not known before its
    // first byte; or, for clients that may not know chunks, ended by closing the connection.
    static QByteArray jsonHead(qint64 length);
    static QByteArray jsonChunkedHead();
    static QByteArray jsonHeadUntilClose();

    // The answer as sent: status line, header lines, blank line, body.
    QByteArray toBytes() const;
};
