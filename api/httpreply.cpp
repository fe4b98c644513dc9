#include "api/httpreply.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QString>
#include <QTcpSocket>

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
    reply.body
        = QJsonDocument(object).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"},
        {"Content-Length", QByteArray::number(reply.body.size())},
        {"Access-Control-Allow-Origin", "*"}};
    return reply;
}

QByteArray HttpReply::toBytes() const
{
    QByteArray bytes;
    bytes.reserve(body.size() + 256);
    bytes += "HTTP/1.1 200 OK\r\n";
    for (const auto &pair : headers)
        bytes += pair.first + ": " + pair.second + "\r\n";
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

void HttpReply::send(QHttpServerResponder &responder) const
{
    // One write of the whole answer: the responder's piecewise writes cost a socket write each.
    if (QTcpSocket *socket = responder.socket())
        socket->write(toBytes());
}
