#include "api/httpconnection.h"

#include "api/apimessage.h"
#include "api/cappedtcpserver.h"
#include "api/httpresponse.h"
#include "api/wkhttprequesthandler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

HttpConnection::HttpConnection(QTcpSocket *socket, CappedTcpServer *listener,
    WkHttpRequestHandler *handler, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_listener(listener)
    , m_handler(handler)
    , m_reader(limits.maxHeadBytes, limits.maxBodyBytes)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    // Bytes may have arrived before the connection was taken from the listener.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &HttpConnection::onDisconnected, Qt::QueuedConnection);
}

void HttpConnection::onReadyRead()
{
    if (m_gone)
        return;
    if (m_closing) {
        m_socket->readAll();
        return;
    }
    // What a client may send before its answer is bounded by the listener, which counts the bytes
    // before they are read here and cuts off a client that sends too many.
    m_buffer += m_socket->readAll();
    serveBuffered();
}

void HttpConnection::onDisconnected()
{
    if (m_gone)
        return;
    m_gone = true;
    if (!m_working)
        deleteLater();
}

void HttpConnection::serveBuffered()
{
    // A handler waiting in a local event loop lets readyRead run again: the request it works on
    // is answered first, then this loop goes on.
    if (m_working)
        return;
    // The listener's paced socket hands on the next request only once the client has taken
    // enough of its answers.
    while (!m_closing && !m_gone) {
        // Qt does not emit readyRead again inside a slot of readyRead, so bytes that came while a
        // handler waited in a local event loop are fetched here.
        m_buffer += m_socket->readAll();
        const HttpRequestReader::Outcome outcome = m_reader.read(m_buffer);
        if (outcome == HttpRequestReader::Outcome::NeedMore)
            return;
        if (outcome == HttpRequestReader::Outcome::Refused) {
            refuse();
            return;
        }
        HttpRequest request = m_reader.request();
        request.peerAddress = m_socket->peerAddress();
        HttpResponse response;
        const QPointer<HttpConnection> alive(this);
        m_working = true;
        m_handler->service(request, response);
        if (!alive)
            return;
        m_working = false;
        if (m_gone) {
            deleteLater();
            return;
        }
        send(response, request.wantsClose(), request.method != "HEAD");
    }
}

void HttpConnection::refuse()
{
    const QJsonObject reply {{QStringLiteral("result"), false},
        {QStringLiteral("error"), m_reader.refusalText()},
        {QStringLiteral("time"), ApiMessage::replyTime()}};
    HttpResponse response;
    response.setStatus(m_reader.refusalStatus(), m_reader.refusalReason());
    response.setHeader("Content-Type", "text/json; charset=UTF-8");
    response.write(QJsonDocument(reply).toJson(QJsonDocument::Compact), true);
    send(response, true, true);
}

void HttpConnection::send(HttpResponse &response, bool close, bool withBody)
{
    m_socket->write(response.toBytes(withBody, close));
    // The listener hands on the next request only once this one is answered.
    if (m_listener)
        m_listener->answerWritten(m_socket);
    if (!close)
        return;
    m_closing = true;
    m_buffer.clear();
    // The connection ends in order behind the answer, however slowly the client takes it; what
    // it still sends meanwhile is dropped (pacedconnection.h).
    m_socket->disconnectFromHost();
}
