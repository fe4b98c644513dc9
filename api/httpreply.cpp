/*
 * Builds the bytes of the API's 200 answers in two ways. An HttpReply value holds an ordered
 * header list and a body, which toBytes writes out exactly as listed. The static JSON helpers
 * instead write the status line and headers straight into a byte array, for answers whose body is
 * sent in pieces. Every JSON head starts with JsonHead and ends with CorsTail, so any Connection
 * line sits between the length or chunking header and the CORS line with its blank line.
 * connectionValue chooses that Connection value, and headOf cuts a finished answer down to what a
 * HEAD request receives.
 */
#include "api/httpreply.h"

#include "api/replyjson.h"

#include <QJsonDocument>
#include <QString>

#include <charconv>

QByteArray HttpReply::header(const QByteArray &name) const
{
    // The first match wins; an absent header and an empty value both give an empty array.
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}

HttpReply HttpReply::file(const QByteArray &data, const QString &contentType, bool persistent)
{
    QString type = contentType;
    // The match is by substring, so "text/html" becomes "text/html; charset=UTF-8", and
    // "application/javascript" gets the same suffix.
    if (type.contains(QLatin1String("html")) || type.contains(QLatin1String("javascript")))
        type += QStringLiteral("; charset=UTF-8");
    // Computed once because both Content-Length and Content-Range use it.
    const QByteArray length = QByteArray::number(data.size());
    HttpReply reply;
    reply.body = data;
    reply.headers = {{"Content-Type", type.toUtf8()}, {"Content-Length", length},
        {"Accept-Ranges", "bytes"}, {"Connection", persistent ? "keep-alive" : "close"}};
    if (persistent)
        reply.headers.append(
            qMakePair(QByteArray("Keep-Alive"), QByteArray("timeout=30, max=1000")));
    reply.headers.append(qMakePair(QByteArray("Access-Control-Allow-Origin"), QByteArray("*")));
    // For 10 bytes this gives "bytes 0-9/10"; for empty data qMax keeps the end at 0, giving
    // "bytes 0-0/0".
    if (type.endsWith(QLatin1String("mp4")) || type.endsWith(QLatin1String("webm")))
        reply.headers.append({"Content-Range",
            "bytes 0-" + QByteArray::number(qMax<qsizetype>(data.size() - 1, 0)) + '/' + length});
    return reply;
}

HttpReply HttpReply::json(const QJsonObject &object, bool pretty)
{
    HttpReply reply;
    // Content-Length is taken from the finished body below, so it matches whichever form was
    // chosen.
    reply.body = pretty ? QJsonDocument(object).toJson(QJsonDocument::Indented)
                        : ReplyJson::compact(object);
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"},
        {"Content-Length", QByteArray::number(reply.body.size())},
        {"Access-Control-Allow-Origin", "*"}};
    return reply;
}

namespace {

// JsonHead ends in CRLF so more header lines can follow it; CorsTail carries the blank line that
// ends the head, so it must be appended last.
constexpr char JsonHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n";
constexpr char CorsTail[] = "Access-Control-Allow-Origin: *\r\n\r\n";

} // namespace

QByteArray HttpReply::jsonAnswer(const QByteArray &body, QByteArrayView connection)
{
    // The same bytes as json(...).toBytes(), without the header list.
    QByteArray bytes = jsonHead(body.size(), connection);
    // One reservation lets the whole body be appended without the buffer growing again.
    bytes.reserve(bytes.size() + body.size());
    bytes.append(body);
    return bytes;
}

namespace {

void appendConnection(QByteArray &bytes, QByteArrayView connection)
{
    // An empty view adds no header, which is what connectionValue returns for a persistent
    // HTTP/1.1 request.
    if (connection.isEmpty())
        return;
    bytes.append("Connection: ");
    bytes.append(connection);
    bytes.append("\r\n", 2);
}

} // namespace

QByteArray HttpReply::jsonHead(qint64 length, QByteArrayView connection)
{
    // 24 bytes exceed the 20 characters (sign included) that any qint64 can need, so to_chars
    // always fits and ptr marks the end of the digits.
    char digits[24];
    const auto digitsEnd = std::to_chars(digits, digits + sizeof(digits), length).ptr;
    QByteArray bytes;
    bytes.reserve(160);
    bytes.append(JsonHead, qsizetype(sizeof(JsonHead) - 1));
    bytes.append("Content-Length: ");
    bytes.append(digits, digitsEnd - digits);
    bytes.append("\r\n", 2);
    appendConnection(bytes, connection);
    bytes.append(CorsTail, qsizetype(sizeof(CorsTail) - 1));
    return bytes;
}

QByteArray HttpReply::jsonChunkedHead(QByteArrayView connection)
{
    // No Content-Length here; each chunk carries its own length.
    QByteArray bytes = QByteArray(JsonHead) + "Transfer-Encoding: chunked\r\n";
    appendConnection(bytes, connection);
    return bytes + CorsTail;
}

QByteArrayView HttpReply::connectionValue(bool persistent, bool http10)
{
    // For example, a persistent HTTP/1.0 request gets "keep-alive", a persistent HTTP/1.1 request
    // gets an empty view (no header), and any non-persistent request gets "close" whatever its
    // version.
    if (!persistent)
        return "close";
    return http10 ? "keep-alive" : QByteArrayView();
}

QByteArray HttpReply::headOf(const QByteArray &answer)
{
    // Without a blank line the whole answer is returned unchanged.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? answer : answer.left(end + 4);
}

QByteArray HttpReply::jsonHeadUntilClose()
{
    // No Content-Length and no chunking: the client learns the body has ended when the connection
    // closes.
    return QByteArray(JsonHead) + "Connection: close\r\n" + CorsTail;
}

QByteArray HttpReply::toBytes() const
{
    static constexpr char statusLine[] = "HTTP/1.1 200 OK\r\n";
    // The size counts the status line, the final blank line's 2 bytes, the body, and for each
    // header its name, value, ": " and CRLF (4 bytes), so the reserve below fits exactly.
    qsizetype size = qsizetype(sizeof(statusLine) - 1) + 2 + body.size();
    for (const auto &pair : headers)
        size += pair.first.size() + pair.second.size() + 4;
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append(statusLine, qsizetype(sizeof(statusLine) - 1));
    for (const auto &pair : headers) {
        bytes.append(pair.first);
        bytes.append(": ", 2);
        bytes.append(pair.second);
        bytes.append("\r\n", 2);
    }
    bytes.append("\r\n", 2);
    bytes.append(body);
    return bytes;
}
