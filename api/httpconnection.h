#pragma once

#include "api/httprequestreader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class CappedTcpServer;
class HttpResponse;
class QTcpSocket;
class WkHttpRequestHandler;

// One client connection of the plain front end: reads its requests one after the other
// (HttpRequestReader), hands each whole request to the request handler on this thread, and
// writes the answer in one piece. A request the reader refuses gets its status with a JSON error
// and the connection closes; so does every answer to a request that asked for "Connection:
// close" (or spoke HTTP/1.0 without keep-alive). Requests are answered in order: bytes that
// arrive while a handler works (it may wait in a local event loop) wait for it, and so do the
// requests of a client that does not read its answers.
//
// A connection closed after an answer ends in order behind it (the listener's stand-in sends its
// end once the client has the answer's bytes, dropping what the client still sends meanwhile).
//
// The listener bounds the connection (time to a complete head, to the body, idle time, bytes held
// before an answer, time to take waiting answers) and hands on its next request only once the
// answer to the one before is written and the client has taken enough of its answers; while a
// handler works no time limit applies. Owns the socket; deletes itself
// once the socket disconnected and no handler is working. Thread of the listener (GUI thread).
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxHeadBytes = 0; // request line and headers
        qint64 maxBodyBytes = 0;
    };

    HttpConnection(QTcpSocket *socket, CappedTcpServer *listener, WkHttpRequestHandler *handler,
        const Limits &limits, QObject *parent);

private:
    void onReadyRead();
    void onDisconnected();
    void serveBuffered();
    void refuse();
    void send(HttpResponse &response, bool close, bool withBody);

    QTcpSocket *m_socket;
    QPointer<CappedTcpServer> m_listener;
    WkHttpRequestHandler *m_handler;
    HttpRequestReader m_reader;
    QByteArray m_buffer;
    bool m_working = false; // a handler works on a request
    bool m_closing = false; // the last answer is written; nothing more is read
    bool m_gone = false; // the socket disconnected
};
