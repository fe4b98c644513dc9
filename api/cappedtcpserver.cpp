#include "api/cappedtcpserver.h"

#include "api/apimessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <memory>

namespace {

QByteArray tooLargeAnswer(qint64 limit)
{
    const QByteArray body
        = QJsonDocument(QJsonObject {{QStringLiteral("result"), false},
                            {QStringLiteral("error"),
                                QStringLiteral("The request is larger than %1 bytes").arg(limit)},
                            {QStringLiteral("time"), ApiMessage::replyTime()}})
              .toJson(QJsonDocument::Compact);
    return "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json; charset=UTF-8\r\n"
           "Content-Length: "
        + QByteArray::number(body.size())
        + "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

CappedTcpServer::CappedTcpServer(QObject *parent)
    : QTcpServer(parent)
{ }

void CappedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Bytes received on this connection since the last answer was written.
    auto received = std::make_shared<qint64>(0);
    // Connected before the HTTP server's own reader, so the count is taken before it reads.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
        if (m_maxPendingBytes <= 0)
            return;
        *received += socket->bytesAvailable();
        if (*received <= m_maxPendingBytes)
            return;
        socket->readAll(); // nothing of it reaches the HTTP server
        socket->write(tooLargeAnswer(m_maxPendingBytes));
        socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [received] { *received = 0; });
    addPendingConnection(socket);
}
