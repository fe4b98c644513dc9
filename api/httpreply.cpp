#include "api/httpreply.h"

#include "api/replyjson.h"

#include <QJsonDocument>
#include <QString>

#include <charconv>

QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}

HttpReply HttpReply::file(const QByteArray &data, const QString &contentType)
{
    QString type = contentType;
    if (type.contains(QLatin1String("html")) || type.contains(QLatin1String("javascript")))
        type += QStringLiteral("; charset=UTF-8");
    const QByteArray length = QByteArray::number(data.size());
    HttpReply reply;
    reply.body = data;
    reply.headers = {{"Content-Type", type.toUtf8()}, {"Content-Length", length},
        {"Accept-Ranges", "bytes"}, {"Connection", "keep-alive"},
        {"Keep-Alive", "timeout=30, max=1000"}, {"Access-Control-Allow-Origin", "*"}};
    if (type.endsWith(QLatin1String("mp4")) || type.endsWith(QLatin1String("webm")))
        reply.headers.append({"Content-Range",
            "bytes 0-" + QByteArray::number(qMax<qsizetype>(data.size() - 1, 0)) + '/' + length});
    return reply;
}

HttpReply HttpReply::json(const QJsonObject &object, bool pretty)
{
    HttpReply reply;
    reply.body = pretty ? QJsonDocument(object).toJson(QJsonDocument::Indented)
                        : ReplyJson::compact(object);
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"},
        {"Content-Length", QByteArray::number(reply.body.size())},
        {"Access-Control-Allow-Origin", "*"}};
    return reply;
}

QByteArray HttpReply::jsonAnswer(const QByteArray &body)
{
    // The same bytes as json(...).toBytes(), without the header list.
    static constexpr char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json; "
                                   "charset=UTF-8\r\nContent-Length: ";
    static constexpr char tail[] = "\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
    char digits[24];
    const auto digitsEnd = std::to_chars(digits, digits + sizeof(digits), body.size()).ptr;
    const qsizetype digitCount = digitsEnd - digits;
    QByteArray bytes;
    bytes.reserve(qsizetype(sizeof(head) + sizeof(tail)) + digitCount + body.size());
    bytes.append(head, qsizetype(sizeof(head) - 1));
    bytes.append(digits, digitCount);
    bytes.append(tail, qsizetype(sizeof(tail) - 1));
    bytes.append(body);
    return bytes;
}

QByteArray HttpReply::toBytes() const
{
    static constexpr char statusLine[] = "HTTP/1.1 200 OK\r\n";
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
